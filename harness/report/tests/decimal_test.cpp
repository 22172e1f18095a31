#include "harness/report/decimal.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "harness/core/outcome.hpp"

namespace harness {
namespace {

struct DecimalCase {
    double value;
    std::string expected;
};

TEST(ShortestDecimal, WritesPlainPositionalShortestDigits) {
    using namespace std::chrono_literals;
    const DecimalCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.5, "2.5"},
        {to_seconds(1'500'000ns), "0.0015"},
        {to_seconds(250ms), "0.25"},
        {to_seconds(3s + 7ns), "3.000000007"},
        {1500.0, "1500"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {1e21, "1000000000000000000000"},
        // Not exactly 10^23 as a double; the shortest digits are "1" and 23 zeros, where the
        // exact value would print as 99999999999999991611392.
        {1e23, "100000000000000000000000"},
        {123456789.125, "123456789.125"},
        {-2.5, "-2.5"},
        {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
        {2.2250738585072009e-308, "0." + std::string(307, '0') + "2225073858507201"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.expected) << c.value;
}

// For random finite doubles: plain positional form, reads back exactly, no more significant
// digits than the shortest scientific form, and below 2^53 identical to the fixed form of
// std::to_chars (which differs only for large values whose exact integer it prints).
TEST(ShortestDecimal, RoundTripsRandomValues) {
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (!std::isfinite(value) || value == 0) continue;
        const std::string text = shortest_decimal(value);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        if (text.find('.') != std::string::npos) {
            ASSERT_NE(text.back(), '0') << text;
            ASSERT_NE(text.back(), '.') << text;
        }
        double back = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(parsed.ec, std::errc{}) << text;
        ASSERT_EQ(parsed.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;

        char fixed[400];
        const auto written =
            std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
        ASSERT_EQ(written.ec, std::errc{});
        if (std::fabs(value) < 9007199254740992.0) {
            ASSERT_EQ(text, std::string(fixed, written.ptr)) << value;
        }
    }
}

}  // namespace
}  // namespace harness
