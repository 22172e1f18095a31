#include "harness/cli/environment.hpp"

#include <cstdlib>
#include <variant>

#include "harness/cli/number.hpp"
#include "harness/run/failure.hpp"

namespace harness {

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The allowed range of the second byte narrows for the leads that could otherwise
        // spell an overlong form, a surrogate or a value past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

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
