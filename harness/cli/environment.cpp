#include "harness/cli/environment.hpp"

#include <string>
#include <variant>

#include "harness/core/failure.hpp"
#include "harness/core/number.hpp"

namespace harness {

bool experimental_build_allowed() {
    return environment_text(experimental_build_variable).has_value();
}

std::optional<std::uint64_t> read_shuffle_seed_setting() {
    const auto value = environment_text(shuffle_seed_variable);
    if (!value) return std::nullopt;
    const auto seed = parse_unsigned(*value);
    if (const auto* number = std::get_if<std::uint64_t>(&seed)) return *number;
    stop_harness(std::string(shuffle_seed_variable) + " is `" + *value + "`, should be a number.");
}

}  // namespace harness
