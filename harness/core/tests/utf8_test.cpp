#include "harness/core/utf8.hpp"

#include <gtest/gtest.h>

namespace harness {
namespace {

struct RepairCase {
    std::string input;
    std::string expected;
};

// Cases from the Unicode standard's discussion of maximal subparts (U+FFFD is shown as R).
TEST(RepairUtf8, ReplacesEachMaximalSubpartOnce) {
    const std::string R = "\xEF\xBF\xBD";
    const RepairCase cases[] = {
        {"", ""},
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R},                  // overlong lead bytes never start a sequence
        {"\xE0\x80\xAF", R + R + R},          // E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R},          // surrogates are ill-formed
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\xE2\x82", R},                      // truncated: one maximal subpart
        {"\xE2\x82"
         "A",
         R + "A"},
        {"\xF0\x9F\x98", R},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\x80", R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.input), c.expected) << c.input;
        // In pieces, cut anywhere (inside characters too), the repair is the same.
        for (std::size_t first = 0; first <= c.input.size(); ++first) {
            for (std::size_t second = first; second <= c.input.size(); ++second) {
                Utf8Repairer repairer;
                std::string repaired;
                const auto append = [&repaired](std::string_view piece) {
                    EXPECT_FALSE(piece.empty());
                    repaired.append(piece);
                };
                const std::string_view input = c.input;
                repairer.repair_piece(input.substr(0, first), append);
                repairer.repair_piece(input.substr(first, second - first), append);
                repairer.repair_piece(input.substr(second), append);
                repairer.finish(append);
                EXPECT_EQ(repaired, c.expected) << c.input << " cut at " << first << ", " << second;
            }
        }
    }
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    for (const std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80", "a\x80", "\xf8\x88\x80\x80\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << ::testing::PrintToString(bad);
}

// The one decoder: code points of well-formed characters, length 0 where none starts.
TEST(DecodeUtf8, CodePointAndLengthOrNothing) {
    const struct {
        std::string bytes;
        char32_t code;
        std::size_t length;
    } cases[] = {
        {"A", U'A', 1},
        {"\xc3\xa9", U'\u00e9', 2},
        {"\xe2\x82\xac", U'\u20ac', 3},
        {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
        {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
        {"\xc0\xaf", 0, 0},          // overlong
        {"\xed\xa0\x80", 0, 0},      // surrogate
        {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xe2\x82", 0, 0},          // cut short
        {"\x80", 0, 0},              // continuation without lead
    };
    for (const auto& c : cases) {
        const Utf8Character decoded = decode_utf8(c.bytes, 0);
        EXPECT_EQ(decoded.code, c.code) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.length, c.length) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8PrefixLength, EndsOnACharacterBoundary) {
    EXPECT_EQ(utf8_prefix_length("abc", 15), 3U);
    EXPECT_EQ(utf8_prefix_length("abcdefghijklmnopq", 15), 15U);
    // "é" spans bytes 14 and 15: the cut falls before it.
    EXPECT_EQ(utf8_prefix_length("abcdefghijklmn\xc3\xa9", 15), 14U);
    // An ill-formed byte is a character of its own.
    EXPECT_EQ(utf8_prefix_length("abcdefghijklmn\xff\xff", 15), 15U);
}

}  // namespace
}  // namespace harness
