// Turns the arguments into option occurrences and free arguments, before any value is examined.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/cli/option_table.hpp"
#include "harness/cli/options.hpp"

namespace harness {

// What the command line named, option by option (indexed by OptionId).
struct TokenizedArguments {
    std::vector<std::string> free_arguments;                    // in command-line order
    std::array<std::size_t, option_count> counts{};             // occurrences of each option
    std::array<std::vector<std::string>, option_count> values;  // values, in order

    [[nodiscard]] bool has(OptionId id) const { return counts[index(id)] > 0; }
    // The last value of a value-taking option; null when it was not given.
    [[nodiscard]] const std::string* value(OptionId id) const {
        const auto& given = values[index(id)];
        return given.empty() ? nullptr : &given.back();
    }
    [[nodiscard]] const std::vector<std::string>& all_values(OptionId id) const {
        return values[index(id)];
    }

private:
    static std::size_t index(OptionId id) { return static_cast<std::size_t>(id); }
};

// Called once per parse with the arguments after the program name. Tokenizing errors and
// repeated options come back as OptionError; the values themselves are not examined here.
[[nodiscard]] std::variant<TokenizedArguments, OptionError> tokenize_arguments(
    std::span<const std::string> arguments);

}  // namespace harness
