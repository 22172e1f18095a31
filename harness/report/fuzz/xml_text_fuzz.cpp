// Checks the JUnit text writers on arbitrary bytes: the document
//   <r a="ATTRIBUTE">CDATA</r>
// built from append_xml_attribute and wrap_cdata must be well-formed XML that a minimal reader
// written here (for exactly this shape, with XML 1.0's line-end and attribute-value rules)
// reads back, in both places, as the repaired input with the characters XML forbids rendered;
// and CdataWriter fed the input in pieces, cut where the fuzzer chooses, must give wrap_cdata's
// bytes. Run:
//   xml_text_fuzz -max_total_time=600 CORPUS_DIR harness/report/fuzz/xml_text_seeds
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/utf8.hpp"
#include "harness/report/xml.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using namespace test_support::fuzz;

struct Character {
    std::uint32_t code = 0;
    std::size_t length = 0;  // 0: not well-formed UTF-8
};

Character decode_character(std::string_view text, std::size_t at) {
    const ReferenceStep step = reference_step(text, at);
    if (!step.character) return {};
    return {static_cast<std::uint32_t>(step.code), step.length};
}

// XML 1.0's Char production.
bool is_xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The repaired text as the writers promise to show it: what XML forbids as "\u" and four
// lowercase hexadecimal digits, everything else unchanged.
std::string rendered(std::string_view repaired) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0; at < repaired.size();) {
        const Character c = decode_character(repaired, at);
        if (c.length == 0) std::abort();  // repair_utf8 is checked by its own fuzz target
        if (is_xml_char(c.code)) {
            out.append(repaired.substr(at, c.length));
        } else {
            out.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4)
                out.push_back(hex[(c.code >> shift) & 0xF]);
        }
        at += c.length;
    }
    return out;
}

// A reader for `<r a="...">...</r>` and nothing else. The attribute value may hold characters,
// the five predefined entities and character references; the content only CDATA sections and
// character references. Every character must be well-formed UTF-8 and an XML Char.
class Reader {
public:
    explicit Reader(std::string_view document) {
        // Line ends: the processor reads CR LF and a lone CR as LF before parsing.
        for (std::size_t i = 0; i < document.size(); ++i) {
            if (document[i] == '\r') {
                text_.push_back('\n');
                if (i + 1 < document.size() && document[i + 1] == '\n') ++i;
            } else {
                text_.push_back(document[i]);
            }
        }
    }

    struct Read {
        std::string attribute;
        std::string content;
    };

    std::optional<Read> read() {
        Read read;
        if (!take("<r a=\"")) return std::nullopt;
        while (!take("\"")) {
            if (at_ == text_.size() || text_[at_] == '<') return std::nullopt;
            if (text_[at_] == '&') {
                if (!reference(read.attribute, true)) return std::nullopt;
            } else if (text_[at_] == '\t' || text_[at_] == '\n') {
                read.attribute.push_back(' ');  // attribute-value normalisation
                ++at_;
            } else if (!character(read.attribute)) {
                return std::nullopt;
            }
        }
        if (!take(">")) return std::nullopt;
        while (!take("</r>")) {
            if (take("<![CDATA[")) {
                const std::size_t end = text_.find("]]>", at_);
                if (end == std::string::npos) return std::nullopt;
                while (at_ < end)
                    if (!character(read.content)) return std::nullopt;
                at_ = end + 3;
            } else if (text_.compare(at_, 2, "&#") == 0) {
                if (!reference(read.content, false)) return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
        if (at_ != text_.size()) return std::nullopt;
        return read;
    }

private:
    bool take(std::string_view literal) {
        if (text_.compare(at_, literal.size(), literal) != 0) return false;
        at_ += literal.size();
        return true;
    }

    bool character(std::string& out) {
        const Character c = decode_character(text_, at_);
        if (c.length == 0 || !is_xml_char(c.code)) return false;
        out.append(text_, at_, c.length);
        at_ += c.length;
        return true;
    }

    // At "&": a character reference, or (when `entities`) a predefined entity.
    bool reference(std::string& out, bool entities) {
        const std::size_t end = text_.find(';', at_);
        if (end == std::string::npos) return false;
        const std::string_view name = std::string_view(text_).substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        if (entities) {
            static constexpr std::pair<std::string_view, char> predefined[] = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            for (const auto& [entity, c] : predefined) {
                if (name == entity) {
                    out.push_back(c);
                    return true;
                }
            }
        }
        if (name.size() < 2 || name[0] != '#') return false;
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return false;
        std::uint32_t code = 0;
        for (const char d : digits) {
            std::uint32_t value = 0;
            if (d >= '0' && d <= '9')
                value = static_cast<std::uint32_t>(d - '0');
            else if (hex && d >= 'a' && d <= 'f')
                value = static_cast<std::uint32_t>(d - 'a' + 10);
            else if (hex && d >= 'A' && d <= 'F')
                value = static_cast<std::uint32_t>(d - 'A' + 10);
            else
                return false;
            code = code * (hex ? 16 : 10) + value;
            if (code > 0x10FFFF) return false;
        }
        if (!is_xml_char(code)) return false;
        append_utf8(out, code);
        return true;
    }

    std::string text_;
    std::size_t at_ = 0;
};

void expect(bool holds, const char* what) {
    if (!holds) fail("xml_text_fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The cut points come from the end of the input, the text is the rest.
    const std::vector<std::size_t> cuts = consume_cut_points(provider);
    const std::string input = provider.ConsumeRemainingBytesAsString();
    const std::string_view bytes = input;

    std::string document = "<r a=\"";
    const std::size_t attribute_start = document.size();
    harness::append_xml_attribute(document, bytes);
    const std::string_view attribute =
        std::string_view(document).substr(attribute_start, document.size() - attribute_start);
    expect(harness::escape_xml_attribute(bytes) == attribute,
           "escape_xml_attribute differs from append_xml_attribute");
    expect(attribute.find_first_of("\r\n") == std::string_view::npos,
           "the attribute holds a line break");
    document.append("\">");

    const std::string cdata = harness::wrap_cdata(bytes);
    expect(cdata.find_first_of("\r\n") == std::string::npos, "the CDATA text holds a line break");

    std::string streamed;
    harness::CdataWriter writer;
    writer.begin(streamed);
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        const std::size_t end = std::min(cut, bytes.size());
        writer.add(bytes.substr(start, end - start), streamed);
        start = end;
    }
    writer.add(bytes.substr(start), streamed);
    writer.end(streamed);
    expect(streamed == cdata, "CdataWriter in pieces differs from wrap_cdata");

    document.append(cdata);
    document.append("</r>");
    const auto read = Reader(document).read();
    expect(read.has_value(), "the document is not well-formed in the expected shape");
    const std::string expected = rendered(harness::repair_utf8(bytes));
    expect(read->attribute == expected, "the attribute does not read back as the input");
    expect(read->content == expected, "the CDATA text does not read back as the input");
    return 0;
}
