#include "harness/report/xml.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

#include "harness/core/utf8.hpp"
#include "harness/report/serialisers_reference.hpp"
#include "harness/report/testing/parser_oracle.hpp"

namespace harness {
namespace {

struct XmlCase {
    std::string input;
    std::string expected;
};

const std::string replacement = "\xEF\xBF\xBD";

TEST(EscapeXmlAttribute, EscapesMarkupBreaksAndForbiddenCharacters) {
    const XmlCase cases[] = {
        {"", ""},
        {"plain_name", "plain_name"},
        {"a & b < c > d", "a &amp; b &lt; c &gt; d"},
        {"only \"hay\"", "only &quot;hay&quot;"},
        {"it's", "it's"},
        {"line\nnext", "line&#10;next"},
        {"tab\there", "tab&#9;here"},
        {"cr\rlf\r\n", "cr&#13;lf&#13;&#10;"},
        {"\x1b[1m", "\\u001b[1m"},
        {std::string("nul\0", 4), "nul\\u0000"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"del\x7f", "del\x7f"},  // allowed by XML 1.0: kept
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"c1 \xC2\x85", "c1 \xC2\x85"},                     // U+0085 allowed: kept
        {"raw \xFF byte", "raw " + replacement + " byte"},  // invalid UTF-8 repaired
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\\ufffe\\uffff"},     // noncharacters rendered
        {"\xEF\xBF\xBC", "\xEF\xBF\xBC"},                   // U+FFFC is fine
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_xml_attribute(c.input), c.expected) << c.input;
}

TEST(WrapCdata, SplitsSectionsAroundMarkupAndLineBreaks) {
    const XmlCase cases[] = {
        {"", "<![CDATA[]]>"},
        {"alpha says hi", "<![CDATA[alpha says hi]]>"},
        {"]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        {"one\ntwo\n", "<![CDATA[one]]>&#xA;<![CDATA[two]]>&#xA;<![CDATA[]]>"},
        {"\nx", "<![CDATA[]]>&#xA;<![CDATA[x]]>"},
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"\n\n", "<![CDATA[]]>&#xA;&#xA;<![CDATA[]]>"},
        {"<?pi x?>", "<![CDATA[<]]><![CDATA[?pi x?>]]>"},
        {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
        {"<<?", "<![CDATA[<<]]><![CDATA[?]]>"},
        {"\n]]>\n", "<![CDATA[]]>&#xA;<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[]]>"},
        {"& < \"q\" '", "<![CDATA[& < \"q\" ']]>"},
        // Beyond the textual steps: carriage returns leave the section as line feeds do...
        {"a\r\nb", "<![CDATA[a]]>&#xD;&#xA;<![CDATA[b]]>"},
        // ... forbidden characters are rendered, invalid UTF-8 repaired ...
        {"\x1b[1mbold\x1b[0m", "<![CDATA[\\u001b[1mbold\\u001b[0m]]>"},
        {"\xFF", "<![CDATA[" + replacement + "]]>"},
        // ... and the output's own "<![CDATA[" before a line feed stays (the textual removal of
        // empty sections would take it away together with the section end after it).
        {"x<![CDATA[\ny", "<![CDATA[x<![CDATA[]]>&#xA;<![CDATA[y]]>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_cdata(c.input), c.expected) << c.input;
        // Fed in pieces cut anywhere (inside "]]>", "<?" or a character), the same bytes.
        for (std::size_t first = 0; first <= c.input.size(); ++first) {
            for (std::size_t second = first; second <= c.input.size(); ++second) {
                const std::string_view input = c.input;
                std::string out;
                CdataWriter writer;
                writer.begin(out);
                writer.add(input.substr(0, first), out);
                writer.add(input.substr(first, second - first), out);
                writer.add(input.substr(second), out);
                writer.end(out);
                EXPECT_EQ(out, c.expected) << c.input << " cut at " << first << ", " << second;
            }
        }
    }
}

// `text` wrapped whole and in pieces cut at `cuts` (past its end: not cut), as the
// byte-at-a-time reference does it.
void expect_as_reference(const std::string& text, std::initializer_list<std::size_t> cuts) {
    const std::string printed = ::testing::PrintToString(text);
    const std::string expected = reference::wrap_cdata(text);
    ASSERT_EQ(wrap_cdata(text), expected) << printed;
    std::string out = "<a>";
    CdataWriter writer;
    writer.begin(out);
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        if (cut < start || cut > text.size()) continue;
        writer.add(std::string_view(text).substr(start, cut - start), out);
        start = cut;
    }
    writer.add(std::string_view(text).substr(start), out);
    writer.end(out);
    ASSERT_EQ(out, "<a>" + expected) << printed;
}

// Everything the wrapping tells apart: "]]>" and "<?" and their beginnings, line breaks,
// controls and noncharacters that XML cannot hold, characters of each length, ill-formed and
// cut sequences.
const std::string kCdataCases[] = {
    "]]>",
    "]]",
    "]",
    "]]]>",
    "]]]]>>",
    "<?",
    "<",
    "<<?",
    "\n",
    "\r",
    "\r\n",
    "\n\n",
    "\x1b",
    std::string(1, '\0'),
    "\t",
    "\x7f",
    "\x01\n",
    "\n\x01",
    "\n<?",
    "]]>\n",
    "\xC3\xA9",
    "\xE2\x82\xAC",
    "\xEF\xBF\xBE",
    "\xEF\xBF\xBF",
    "\xEF\xBF\xBD",
    "\xF0\x9F\x98\x80",
    "\xFF",
    "\xE2\x82",
    "]\xE2\x82",
    "<\xF0\x9F\x98",
    "]]\xFF>",
};

// The wrapping looks at 64 bytes at a time and treats the last few bytes of a piece apart: each
// case, at every place of the first blocks (so "]]>" and "<?" across every block edge), at the
// very end and before more text, whole and cut inside itself or at a block's edge, wraps as the
// reference does.
TEST(CdataWriter, MatchesTheReferenceAtEveryPlaceOfABlock) {
    for (const std::string& markup : kCdataCases) {
        for (std::size_t offset = 0; offset < 200; ++offset) {
            for (const std::size_t after : {0U, 1U, 70U}) {
                const std::string text =
                    std::string(offset, 'a') + markup + std::string(after, 'b');
                expect_as_reference(text, {offset + 1, offset + 2, 64});
            }
        }
    }
}

// The worst cases, long enough to run through many blocks and to fill the writer's buffer many
// times over: a section split at every byte or two, every character rendered, every sequence
// ill-formed.
TEST(CdataWriter, MatchesTheReferenceWhereEveryByteNeedsWork) {
    std::string every_case;
    for (const std::string& markup : kCdataCases) every_case += markup;
    const std::string units[] = {
        every_case,
        "]]><?\n",
        "\n\x1b",
        "\x1b",
        "\n",
        "\xEF\xBF\xBF",
        "\xFF\x80\xE2\x82\xF0\x9F\x98\xC0",
        "\xD1\x82\xE6\xB8\xAC\xF0\x9F\x98\x80",
    };
    for (const std::string& unit : units) {
        std::string text;
        while (text.size() < 5000) text += unit;
        expect_as_reference(text, {1, 64, 2000, 2001, 2002});
    }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The wrapping steps applied literally, one textual replacement after another.
std::string textual_steps(const std::string& text) {
    std::string out = replace_all(text, "]]>", "]]]]><![CDATA[>");
    out = replace_all(out, "<?", "<]]><![CDATA[?");
    out = replace_all(out, "\n", "]]>&#xA;<![CDATA[");
    out = replace_all(out, "<![CDATA[]]>", "");
    return "<![CDATA[" + out + "]]>";
}

// Wherever the textual steps are sound (no carriage return, no forbidden character, no
// "<![CDATA[" of the output's own), the single pass gives the same bytes.
TEST(WrapCdata, MatchesTheTextualStepsOnOrdinaryOutput) {
    const std::string_view alphabet[] = {"]", ">", "<", "?", "\n", "a", "!", "[", "]]>"};
    std::mt19937 random(4404);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const auto length = random() % 10;
        for (unsigned k = 0; k < length; ++k) text += alphabet[random() % std::size(alphabet)];
        ASSERT_EQ(wrap_cdata(text), textual_steps(text)) << text;
    }
}

// What a parser reads back is the text as given, after UTF-8 repair and with the forbidden
// characters rendered; and every document holds no line feed.
TEST(XmlSerialisers, ReadBackThroughRealParsers) {
    if (!test_support::has_program(testing::python)) GTEST_SKIP() << "needs /usr/bin/python3";
    const std::string texts[] = {
        "",
        "plain",
        "only \"hay\"\there\nand 'more' & <less> >",
        "]]>",
        "one\ntwo\n",
        "\n\n\n",
        "<?xml version=\"1.0\"?>",
        "x<![CDATA[\ny]]>z",
        "crlf\r\nlone cr\r",
        "raw \xFF byte \x1b[1m \"q\" \\ tab\t ]]> <?pi\nsecond line\n",
        "del\x7f c1\xC2\x85 \xEF\xBF\xBF caf\xC3\xA9 \xF0\x9F\x98\x80",
    };
    std::string documents;
    for (const auto& text : texts) {
        const std::string document =
            "<r a=\"" + escape_xml_attribute(text) + "\">" + wrap_cdata(text) + "</r>";
        ASSERT_EQ(document.find('\n'), std::string::npos) << document;
        if (test_support::has_program("xmllint")) {
            EXPECT_EQ(testing::xmllint_complaint(document), "");
        }
        documents += document + "\n";
    }
    const testing::XmlTree tree = testing::parse_xml(documents);
    ASSERT_TRUE(tree.ok);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::string expected = replace_all(
            replace_all(repair_utf8(texts[i]), "\x1b", "\\u001b"), "\xEF\xBF\xBF", "\\uffff");
        const std::string root = std::to_string(i) + ":r.0";
        EXPECT_EQ(tree.get(root, "@a"), expected) << i;
        // ElementTree reports no text for an element whose content is empty.
        EXPECT_EQ(tree.get(root, "#text"), expected.empty() ? "<absent>" : expected) << i;
    }
}

}  // namespace
}  // namespace harness
