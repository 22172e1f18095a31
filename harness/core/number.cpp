/*
 * Turns decimal text into a 64-bit unsigned value or the reason it is not one, and words that
 * reason for messages.
 */
#include "harness/core/number.hpp"

#include <limits>

namespace harness {

std::string_view describe(NumberError error) {
    switch (error) {
        case NumberError::Empty:
            return "cannot parse integer from empty string";
        case NumberError::InvalidDigit:
            return "invalid digit found in string";
        case NumberError::TooLarge:
            return "number too large to fit in target type";
    }
    // Reached only by a value that is none of the enumerators.
    return "invalid digit found in string";
}

std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text) {
    if (text.empty()) return NumberError::Empty;
    if (text.front() == '+') text.remove_prefix(1);
    // A lone sign has no digits: the sign itself is the invalid digit.
    if (text.empty()) return NumberError::InvalidDigit;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return NumberError::InvalidDigit;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the next line cannot wrap: after 1844674407370955161 a
        // digit 5 still fits (it gives exactly max), while a 6 is too large.
        if (value > (max - digit) / 10) return NumberError::TooLarge;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace harness
