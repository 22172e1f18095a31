#include "harness/cli/environment.hpp"

#include <cstdlib>
#include <variant>

#include "harness/cli/number.hpp"
#include "harness/run/failure.hpp"

namespace harness {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool environment_switch(const char* name) {
    const auto value = environment_text(name);
    return value.has_value() && *value != "0";
}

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
