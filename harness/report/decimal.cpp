#include "harness/report/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace harness {

// The fixed-notation form of std::to_chars is not used: for large values that are not exactly
// whole in their shortest digits (1e23), it prints the double's exact integer value
// ("99999999999999991611392"), not the shortest digits. The scientific form always gives the
// shortest digits; they are laid out positionally here.
std::string shortest_decimal(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return "0";

    char buffer[32];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (error != std::errc{}) return "NaN";  // cannot happen: 32 bytes hold any double
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

    // text is "[-]D[.DDD]e(+|-)XX"
    const std::size_t e_pos = text.find('e');
    std::string_view mantissa = text.substr(0, e_pos);
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    std::string digits;
    digits.reserve(mantissa.size());
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exponent_text = text.substr(e_pos + 1);
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The decimal point stands after `point` digits (counted from the first digit).
    const long point = static_cast<long>(exponent) + 1;
    const long count = static_cast<long>(digits.size());
    std::string result;
    result.reserve(static_cast<std::size_t>(std::labs(point)) + digits.size() + 3);
    if (negative) result.push_back('-');
    if (point <= 0) {
        result.append("0.");
        result.append(static_cast<std::size_t>(-point), '0');
        result.append(digits);
    } else if (point >= count) {
        result.append(digits);
        result.append(static_cast<std::size_t>(point - count), '0');
    } else {
        result.append(digits, 0, static_cast<std::size_t>(point));
        result.push_back('.');
        result.append(digits, static_cast<std::size_t>(point));
    }
    return result;
}

}  // namespace harness
