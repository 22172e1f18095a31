#include "harness/core/utf8.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/utf8_reference.hpp"

namespace harness {
namespace {

struct RepairCase {
    std::string input;
    std::string expected;
};

// Cases from the Unicode standard's discussion of maximal subparts (U+FFFD is shown as r).
TEST(RepairUtf8, ReplacesEachMaximalSubpartOnce) {
    const std::string r = "\xEF\xBF\xBD";
    const RepairCase cases[] = {
        {"", ""},
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong lead bytes never start a sequence
        {"\xE0\x80\xAF", r + r + r},          // E0 needs A0..BF next
        {"\xED\xA0\x80", r + r + r},          // surrogates are ill-formed
        {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
        {"\xE2\x82", r},                      // truncated: one maximal subpart
        {"\xE2\x82"
         "A",
         r + "A"},
        {"\xF0\x9F\x98", r},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\x80", r},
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

// `text` repaired whole and in pieces cut at `cuts` (past its end: not cut), and checked, as
// the byte-at-a-time reference does it.
void expect_as_reference(const std::string& text, std::initializer_list<std::size_t> cuts) {
    const std::string printed = ::testing::PrintToString(text);
    ASSERT_EQ(repair_utf8(text), reference::repair_utf8(text)) << printed;
    ASSERT_EQ(is_valid_utf8(text), reference::is_valid_utf8(text)) << printed;
    const auto in_pieces = [&](auto repairer) {
        std::vector<std::string_view> views;
        const auto collect = [&views](std::string_view view) { views.push_back(view); };
        std::size_t start = 0;
        for (const std::size_t cut : cuts) {
            if (cut < start || cut > text.size()) continue;
            repairer.repair_piece(std::string_view(text).substr(start, cut - start), collect);
            start = cut;
        }
        repairer.repair_piece(std::string_view(text).substr(start), collect);
        repairer.finish(collect);
        std::string joined;
        for (const std::string_view view : views) {
            EXPECT_FALSE(view.empty()) << printed;
            joined.append(view);
        }
        return joined;
    };
    ASSERT_EQ(in_pieces(Utf8Repairer()), in_pieces(reference::Utf8Repairer())) << printed;
}

// Everything the repair tells apart: characters of each length, each kind of ill-formed
// sequence, and sequences cut short.
const std::string kSequences[] = {
    "\xC3\xA9",
    "\xE2\x82\xAC",
    "\xF0\x9F\x98\x80",
    "\xEF\xBF\xBF",
    "\xF4\x8F\xBF\xBF",
    "\xFF",
    "\x80",
    "\xC0\xAF",
    "\xE0\x80\xAF",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xF8\x88\x80\x80\x80",
    "\xE2\x82",
    "\xF0\x9F\x98",
    "\xC2",
    "\xE2\x82\xAC\xC3",
};

// The repair looks at 64 bytes at a time and at the last few bytes one by one: each sequence,
// at every place of the first blocks, at the very end and before more text, whole and cut
// inside itself or at a block's edge, repairs as the reference does.
TEST(RepairUtf8, MatchesTheReferenceAtEveryPlaceOfABlock) {
    for (const std::string& sequence : kSequences) {
        for (std::size_t offset = 0; offset < 136; ++offset) {
            for (const std::size_t after : {0U, 1U, 70U}) {
                const std::string text =
                    std::string(offset, 'a') + sequence + std::string(after, 'b');
                expect_as_reference(text, {offset + 1, 64});
            }
        }
    }
}

// The worst cases: text where every sequence is ill-formed, or every character is more than one
// byte, long enough to run through many blocks; and long runs of replacements, which the
// repairer hands out several at a time.
TEST(RepairUtf8, MatchesTheReferenceWhereEveryByteNeedsWork) {
    const std::string units[] = {
        "\xFF",
        "\x80",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xFF\x80\xE2\x82\xF0\x9F\x98\xC0",
        "\xD1\x82\xE6\xB8\xAC\xF0\x9F\x98\x80",
        "a\xFF",
        "\xC3\xA9\xFF",
    };
    for (const std::string& unit : units) {
        std::string text;
        while (text.size() < 700) text += unit;
        expect_as_reference(text, {1, 64, 200, 201, 202});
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
