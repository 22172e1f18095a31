#include "harness/report/xml.hpp"

#include "harness/report/byte_words.hpp"

#include <cstdint>
#include <utility>

#include "harness/core/utf8.hpp"

namespace harness {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// True for the C0 controls that XML 1.0 does not allow anywhere.
bool is_forbidden_control(std::uint8_t byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

void append_control_rendering(std::string& out, std::uint8_t byte) {
    out.append("\\u00");
    out.push_back(hex_digits[byte >> 4]);
    out.push_back(hex_digits[byte & 0x0F]);
}

// Length of U+FFFE or U+FFFF (EF BF BE, EF BF BF) at `i`, else 0.
std::size_t noncharacter_at(std::string_view text, std::size_t i) {
    if (text.size() - i < 3 || static_cast<std::uint8_t>(text[i]) != 0xEF ||
        static_cast<std::uint8_t>(text[i + 1]) != 0xBF)
        return 0;
    const auto last = static_cast<std::uint8_t>(text[i + 2]);
    return last == 0xBE || last == 0xBF ? 3 : 0;
}

// Appends `text` (whole UTF-8 characters) with what XML 1.0 forbids replaced by its visible
// rendering.
void append_rendered(std::string& out, std::string_view text) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (is_forbidden_control(byte)) {
            out.append(text, run_start, i - run_start);
            append_control_rendering(out, byte);
            run_start = i + 1;
        } else if (byte == 0xEF && noncharacter_at(text, i) != 0) {
            out.append(text, run_start, i - run_start);
            out.append(static_cast<std::uint8_t>(text[i + 2]) == 0xBE ? "\\ufffe" : "\\uffff");
            i += 2;
            run_start = i + 1;
        }
    }
    out.append(text, run_start);
}

bool needs_rendering(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Whole words of bytes that are neither controls nor the first byte of U+FFFE/U+FFFF.
        while (i + 8 <= text.size() && !byte_words::has_below(byte_words::load(text, i), 0x20) &&
               !byte_words::has(byte_words::load(text, i), 0xEF))
            i += 8;
        if (i == text.size()) break;
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (is_forbidden_control(byte) || (byte == 0xEF && noncharacter_at(text, i) != 0))
            return true;
    }
    return false;
}

// Replaces what XML 1.0 forbids with its visible rendering; copies everything else.
std::string render_forbidden(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_rendered(out, text);
    return out;
}

std::string_view attribute_reference(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\n':
            return "&#10;";
        case '\t':
            return "&#9;";
        case '\r':
            return "&#13;";
        default:
            return {};
    }
}

}  // namespace

void append_xml_attribute(std::string& out, std::string_view bytes) {
    const std::string text = render_forbidden(repair_utf8(bytes));
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view reference = attribute_reference(text[i]);
        if (reference.empty()) continue;
        out.append(text, run_start, i - run_start);
        out.append(reference);
        run_start = i + 1;
    }
    out.append(text, run_start);
}

std::string escape_xml_attribute(std::string_view bytes) {
    std::string out;
    append_xml_attribute(out, bytes);
    return out;
}

void CdataWriter::begin(std::string& out) {
    out.append("<![CDATA[");
    section_open_ = true;
    held_.clear();
}

void CdataWriter::add(std::string_view bytes, std::string& out) {
    const auto add_rendered = [this, &out](std::string_view repaired) {
        if (!needs_rendering(repaired)) {
            wrap(repaired, false, out);
            return;
        }
        std::string rendered;
        append_rendered(rendered, repaired);
        wrap(rendered, false, out);
    };
    repairer_.repair_piece(bytes, add_rendered);
}

void CdataWriter::end(std::string& out) {
    repairer_.finish([this, &out](std::string_view repaired) {
        std::string rendered;
        append_rendered(rendered, repaired);
        wrap(rendered, false, out);
    });
    const std::string held = std::exchange(held_, std::string());
    wrap(held, true, out);
    open_section(out);
    out.append("]]>");
}

void CdataWriter::open_section(std::string& out) {
    if (!section_open_) out.append("<![CDATA[");
    section_open_ = true;
}

// A single pass rather than textual replacements one after another: removing every
// "<![CDATA[]]>" from the replaced text would also remove a "<![CDATA[" that the output itself
// holds right before a line feed, together with the section end that follows it, and the rest
// of the output would then read back wrongly. Here only sections that this writer opened are
// ever left out; for every other output the bytes are those of the textual steps. A "]", "]]" or
// "<" at the end of a piece waits for the next one, which decides whether it starts "]]>" or
// "<?".
void CdataWriter::wrap(std::string_view piece, bool last, std::string& out) {
    std::string joined;
    std::string_view text = piece;
    if (!held_.empty()) {
        joined = std::exchange(held_, std::string());
        joined.append(piece);
        text = joined;
    }
    std::size_t run_start = 0;
    const auto copy_run = [&](std::size_t end) {
        if (end == run_start) return;
        open_section(out);
        out.append(text, run_start, end - run_start);
    };
    constexpr std::string_view section_end = "]]>";
    // Whether the eight bytes at `at` are all copied as they are.
    const auto plain_word = [&text](std::size_t at) {
        using namespace byte_words;
        const std::uint64_t word = load(text, at);
        return !has(word, '\n') && !has(word, '\r') && !has(word, ']') && !has(word, '<');
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i + 8 <= text.size() && plain_word(i)) i += 8;
        if (i == text.size()) break;
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            copy_run(i);
            if (section_open_) out.append("]]>");
            out.append(c == '\n' ? "&#xA;" : "&#xD;");
            section_open_ = false;
            run_start = i + 1;
        } else if (c == ']' || c == '<') {
            const std::string_view rest = text.substr(i);
            const std::string_view pattern = c == ']' ? section_end : std::string_view("<?");
            if (rest.size() < pattern.size()) {
                // Too short to tell: a later piece decides, unless there is none.
                if (!last && pattern.substr(0, rest.size()) == rest) {
                    copy_run(i);
                    held_ = std::string(rest);
                    return;
                }
                continue;
            }
            if (rest.substr(0, pattern.size()) != pattern) continue;
            copy_run(i);
            open_section(out);
            out.append(c == ']' ? "]]]]><![CDATA[>" : "<]]><![CDATA[?");
            i += pattern.size() - 1;
            run_start = i + 1;
        }
    }
    copy_run(text.size());
}

std::string wrap_cdata(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 24);
    CdataWriter writer;
    writer.begin(out);
    writer.add(bytes, out);
    writer.end(out);
    return out;
}

}  // namespace harness
