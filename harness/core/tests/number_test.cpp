#include "harness/core/number.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <variant>

namespace harness {
namespace {

struct NumberCase {
    std::string_view text;
    std::variant<std::uint64_t, NumberError> expected;
};

TEST(ParseUnsigned, ReadsDecimalDigitsWithAnOptionalPlus) {
    const NumberCase cases[] = {
        {"0", 0u},
        {"+0", 0u},
        {"7", 7u},
        {"+42", 42u},
        {"007", 7u},
        {"1000000", 1000000u},
        {"4294967296", 4294967296u},           // past 32 bits
        {"18446744073709551615", UINT64_MAX},  // the largest
        {"+18446744073709551615", UINT64_MAX},
        {"00000000000000000000018446744073709551615", UINT64_MAX},  // zeros do not count
        {"18446744073709551614", UINT64_MAX - 1},
        {"1844674407370955161", 1844674407370955161u},  // the largest tenth
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_unsigned(text), expected) << '"' << text << '"';
}

TEST(ParseUnsigned, RefusesEverythingElseWithTheFirstProblemMet) {
    using enum NumberError;
    const NumberCase cases[] = {
        {"", Empty},
        {"+", InvalidDigit},  // a lone sign: the sign is the invalid digit
        {"-", InvalidDigit},
        {"-1", InvalidDigit},
        {"-0", InvalidDigit},
        {"++1", InvalidDigit},
        {"+-1", InvalidDigit},
        {"1+", InvalidDigit},
        {" 1", InvalidDigit},
        {"1 ", InvalidDigit},
        {"1\n", InvalidDigit},
        {"1_000", InvalidDigit},
        {"1.0", InvalidDigit},
        {"1e3", InvalidDigit},
        {"0x10", InvalidDigit},
        {"\xef\xbc\x91", InvalidDigit},  // a fullwidth one
        {"\xd9\xa1", InvalidDigit},      // an Arabic-Indic one
        {std::string_view("1\0"
                          "2",
                          3),
         InvalidDigit},
        {"/", InvalidDigit},  // the bytes either side of the digits
        {":", InvalidDigit},
        {"18446744073709551616", TooLarge},  // the largest plus one
        {"18446744073709551620", TooLarge},  // overflows on the last digit
        {"18446744073709551625", TooLarge},
        {"99999999999999999999", TooLarge},
        {"184467440737095516150", TooLarge},
        {"99999999999999999999x", TooLarge},  // the overflow comes before the letter
        {"x99999999999999999999", InvalidDigit},
        {"1x99999999999999999999", InvalidDigit},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_unsigned(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace harness
