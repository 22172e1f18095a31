#include "harness/report/json.hpp"

#include <gtest/gtest.h>

#include <string>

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
