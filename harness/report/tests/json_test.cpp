#include "harness/report/json.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/captured_output.hpp"
#include "harness/report/serialisers_reference.hpp"
#include "harness/report/testing/parser_oracle.hpp"

namespace harness {
namespace {

struct EscapeCase {
    std::string input;
    std::string expected;
};

TEST(EscapeJson, FollowsTheByteTable) {
    const EscapeCase cases[] = {
        {"", ""},
        {"plain text / slash", "plain text / slash"},
        {"say \"hi\"", R"(say \"hi\")"},
        {"back\\slash", R"(back\\slash)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\0", 1), "\\u0000"},
        {"\x0b", "\\u000b"},
        {"\x1b[1m", "\\u001b[1m"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\\u007f"},
        {" ~", " ~"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // é unchanged
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"a\"b\\c\td\x1b"
         "e\x7f"
         "f",
         R"(a\"b\\c\td\u001be\u007ff)"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_json(c.input), c.expected) << c.input;
}

TEST(EscapeJson, AppendsAfterExistingText) {
    std::string line = R"({ "name": ")";
    append_json_escaped(line, "a\nb");
    EXPECT_EQ(line, "{ \"name\": \"a\\nb");
}

// `text` escaped as raw bytes, and repaired and escaped whole, in pieces cut at `cuts` (past its
// end: not cut) and into chunks, as the byte-at-a-time reference does it; each appended after
// what the output holds.
void expect_as_reference(const std::string& text, std::initializer_list<std::size_t> cuts) {
    const std::string printed = ::testing::PrintToString(text);
    std::string expected = "x";
    reference::append_json_escaped(expected, text);
    std::string escaped = "x";
    append_json_escaped(escaped, text);
    ASSERT_EQ(escaped, expected) << printed;

    expected = "x";
    reference::append_json_repaired(expected, text);
    std::string whole = "x";
    JsonStringWriter writer;
    writer.add(text, whole);
    writer.end(whole);
    ASSERT_EQ(whole, expected) << printed;

    std::string in_pieces = "x";
    CapturedOutput chunks("x");
    JsonStringWriter to_string;
    JsonStringWriter to_chunks;
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        if (cut < start || cut > text.size()) continue;
        const std::string_view piece = std::string_view(text).substr(start, cut - start);
        to_string.add(piece, in_pieces);
        to_chunks.add(piece, chunks);
        start = cut;
    }
    to_string.add(std::string_view(text).substr(start), in_pieces);
    to_chunks.add(std::string_view(text).substr(start), chunks);
    to_string.end(in_pieces);
    to_chunks.end(chunks);
    ASSERT_EQ(in_pieces, expected) << printed;
    ASSERT_EQ(chunks.str(), expected) << printed;
}

// Everything the escaping tells apart: every byte that it escapes, characters of each length,
// ill-formed and cut sequences.
std::vector<std::string> escape_cases() {
    std::vector<std::string> cases;
    cases.reserve(0x20 + 14);
    for (int byte = 0; byte < 0x20; ++byte) cases.emplace_back(1, static_cast<char>(byte));
    for (const char* text :
         {"\"", "\\", "\x7f", "/", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF",
          "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF0\x9F\x98", "\xC3\xA9\"\xFF\n"})
        cases.emplace_back(text);
    return cases;
}

// The escaping looks at 64 bytes at a time and treats the last few bytes of a piece apart: each
// case, at every place of the first blocks, at the very end and before more text, whole and cut
// inside itself or at a block's edge, escapes as the reference does.
TEST(JsonStringWriter, MatchesTheReferenceAtEveryPlaceOfABlock) {
    for (const std::string& escape : escape_cases()) {
        for (std::size_t offset = 0; offset < 200; ++offset) {
            for (const std::size_t after : {0U, 2U, 70U}) {
                const std::string text =
                    std::string(offset, 'a') + escape + std::string(after, 'b');
                expect_as_reference(text, {offset + 1, 64});
            }
        }
    }
}

// The worst cases, long enough to run through many blocks and to fill the writer's buffer many
// times over: every byte an escape, every sequence ill-formed, every character more than one
// byte.
TEST(JsonStringWriter, MatchesTheReferenceWhereEveryByteNeedsWork) {
    std::string every_escape;
    for (const std::string& escape : escape_cases()) every_escape += escape;
    const std::string units[] = {
        every_escape,
        "\x1b",
        "\"\\",
        "\xFF\x80\xE2\x82\xF0\x9F\x98\xC0",
        "\xD1\x82\xE6\xB8\xAC\xF0\x9F\x98\x80",
        "a\xFF\t",
    };
    for (const std::string& unit : units) {
        std::string text;
        while (text.size() < 5000) text += unit;
        expect_as_reference(text, {1, 64, 2000, 2001, 2002});
    }
}

// Every ASCII byte and some multi-byte characters read back unchanged through a real parser.
TEST(EscapeJson, ReadsBackThroughPython) {
    if (!test_support::has_program(testing::python)) GTEST_SKIP() << "needs /usr/bin/python3";
    std::string text;
    for (int byte = 0; byte < 0x80; ++byte) text.push_back(static_cast<char>(byte));
    text += "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    const auto parsed = testing::parse_json_lines(R"({ "text": ")" + escape_json(text) + "\" }\n");
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.lines.size(), 1u);
    EXPECT_EQ(testing::member(parsed.lines[0], "text"), "s:" + text);
}

}  // namespace
}  // namespace harness
