/*
 * Reads environment variables in layers: raw bytes, then text that must be valid UTF-8, then an
 * on/off switch built on that text.
 */
#include "harness/core/settings.hpp"

#include <cstdlib>

#include "harness/core/utf8.hpp"

namespace harness {

std::optional<std::string> environment_bytes(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> environment_text(const char* name) {
    std::optional<std::string> value = environment_bytes(name);
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

bool environment_switch(const char* name) {
    const auto value = environment_text(name);
    // A variable set to the empty string is on; one with invalid UTF-8 is off.
    return value.has_value() && *value != "0";
}

}  // namespace harness
