#include "harness/report/xml.hpp"

#include <cstdint>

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

// Replaces what XML 1.0 forbids with its visible rendering; copies everything else.
std::string render_forbidden(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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

// A single pass rather than textual replacements one after another: removing every
// "<![CDATA[]]>" from the replaced text would also remove a "<![CDATA[" that the output itself
// holds right before a line feed, together with the section end that follows it, and the rest
// of the output would then read back wrongly. Here only sections that this function opened are
// ever left out; for every other output the bytes are those of the textual steps.
std::string wrap_cdata(std::string_view bytes) {
    const std::string text = render_forbidden(repair_utf8(bytes));
    std::string out;
    out.reserve(text.size() + 24);
    out.append("<![CDATA[");
    bool section_open = true;
    std::size_t run_start = 0;

    const auto open_section = [&] {
        if (!section_open) out.append("<![CDATA[");
        section_open = true;
    };
    const auto copy_run = [&](std::size_t end) {
        if (end == run_start) return;
        open_section();
        out.append(text, run_start, end - run_start);
    };

    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            copy_run(i);
            if (section_open) out.append("]]>");
            out.append(c == '\n' ? "&#xA;" : "&#xD;");
            section_open = false;
            run_start = i + 1;
        } else if (c == ']' && text.compare(i, 3, "]]>") == 0) {
            copy_run(i);
            open_section();
            out.append("]]]]><![CDATA[>");
            i += 2;
            run_start = i + 1;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '?') {
            copy_run(i);
            open_section();
            out.append("<]]><![CDATA[?");
            i += 1;
            run_start = i + 1;
        }
    }
    copy_run(text.size());
    open_section();
    out.append("]]>");
    return out;
}

}  // namespace harness
