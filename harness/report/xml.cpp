#include "harness/report/xml.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "harness/core/byte_blocks.hpp"
#include "harness/core/utf8.hpp"
#include "harness/core/utf8_sequence.hpp"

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

namespace {

// The CDATA wrapping for block_serialiser::run (see there), with the UTF-8 repair and the
// rendering of what XML forbids, in one pass. Equivalent to repairing, rendering and then
// applying the wrapping steps, because neither the repair nor the rendering makes or breaks a
// "]]>", a "<?" or a line break: they change only bytes from 0x80 up and controls, and what
// they write in their place holds none of "]", ">", "<", "?" or a line break.
//
// A single pass also does better than textual replacements one after another: removing every
// "<![CDATA[]]>" from the replaced text would also remove a "<![CDATA[" that the output itself
// holds right before a line feed, together with the section end that follows it, and the rest
// of the output would then read back wrongly. Here only sections that this writer opened are
// ever left out; for every other output the bytes are those of the textual steps.
struct CdataStep {
    using Stops = byte_blocks::Stops<true, byte_blocks::Controls::AllButTab, ']', '<'>;
    // At most 15 bytes for one byte: a section opened for a control's rendering.
    static constexpr std::size_t kMostPerBlock =
        15 * byte_blocks::kBlock + 9 + block_serialiser::kMostPast + 32;

    bool& section_open;
    bool last = true;  // whether what the end cuts short ("]]", "<", a character) is final

    void open_section(char*& o) const {
        if (section_open) return;
        std::memcpy(o, "<![CDATA[", 9);
        o += 9;
        section_open = true;
    }

    void copy(char*& o, const char* from, std::size_t size) const {
        if (size == 0) return;
        open_section(o);
        byte_blocks::copy_short(o, from, size);
        o += size;
    }

    // Writes `text` inside a section; returns `taken`.
    std::size_t write(char*& o, std::string_view text, std::size_t taken) const {
        open_section(o);
        std::memcpy(o, text.data(), text.size());
        o += text.size();
        return taken;
    }

    [[nodiscard]] std::size_t step(const char* at, const char* end, char*& o) const {
        const auto byte = static_cast<unsigned char>(*at);
        const auto left = static_cast<std::size_t>(end - at);
        switch (byte) {
            case '\n':
            case '\r':
                // The line break leaves the section, as a character reference.
                if (section_open) {
                    std::memcpy(o, "]]>", 3);
                    o += 3;
                }
                std::memcpy(o, byte == '\n' ? "&#xA;" : "&#xD;", 5);
                o += 5;
                section_open = false;
                return 1;
            case ']':
                if (left >= 2 && at[1] != ']') return write(o, "]", 1);
                if (left < 3) return last ? write(o, "]", 1) : 0;
                if (at[2] != '>') return write(o, "]", 1);
                return write(o, "]]]]><![CDATA[>", 3);
            case '<':
                if (left < 2) return last ? write(o, "<", 1) : 0;
                if (at[1] != '?') return write(o, "<", 1);
                return write(o, "<]]><![CDATA[?", 2);
            default:
                break;
        }
        if (byte < 0x80) {
            const char rendering[] = {
                '\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0x0F]};
            return write(o, std::string_view(rendering, sizeof rendering), 1);
        }
        utf8::Sequence sequence = utf8::sequence_at(at, end);
        if (sequence.length == 0) {
            if (sequence.cut && !last) return 0;
            return write(o, utf8::kReplacement, sequence.subpart);
        }
        if (noncharacter(at, sequence)) return write(o, at[2] == '\xBE' ? "\\ufffe" : "\\uffff", 3);
        // Well-formed characters XML can hold, copied one after another while they last.
        open_section(o);
        return block_serialiser::copy_characters(
            at, end, sequence, o,
            [](const char* next, const utf8::Sequence& run) { return !noncharacter(next, run); });
    }

    // U+FFFE or U+FFFF, which XML cannot hold either.
    static bool noncharacter(const char* at, const utf8::Sequence& sequence) {
        return sequence.length == 3 && at[0] == '\xEF' && at[1] == '\xBF' &&
               (at[2] == '\xBE' || at[2] == '\xBF');
    }
};

}  // namespace

void CdataWriter::begin(std::string& out) {
    out.append("<![CDATA[");
    section_open_ = true;
    held_.clear();
}

void CdataWriter::add(std::string_view bytes, std::string& out) {
    // Room for the sections around a line break in every sixty-fourth byte at once: growing in
    // steps would copy the text again each time.
    out.reserve(out.size() + bytes.size() + bytes.size() / 4 + bytes.size() / 16);
    block_serialiser::Staging staging(out);
    CdataStep step{section_open_, false};
    held_.feed(bytes, [&](const char* begin, const char* end) {
        return block_serialiser::run(begin, end, step, staging);
    });
    staging.flush();
}

void CdataWriter::end(std::string& out) {
    block_serialiser::Staging staging(out);
    CdataStep step{section_open_, true};
    const std::string_view held = held_.bytes();
    block_serialiser::run(held.data(), held.data() + held.size(), step, staging);
    held_.clear();
    char* o = staging.room(16);
    step.open_section(o);
    constexpr std::string_view section_end = "]]>";
    std::memcpy(o, section_end.data(), section_end.size());
    staging.commit(o + section_end.size());
    staging.flush();
}

std::string wrap_cdata(std::string_view bytes) {
    std::string out;
    CdataWriter writer;
    writer.begin(out);
    writer.add(bytes, out);
    writer.end(out);
    return out;
}

}  // namespace harness
