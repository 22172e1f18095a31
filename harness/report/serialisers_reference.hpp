// The JSON escaping and the CDATA wrapping as they were first written, a byte or a word at a
// time over text that the reference UTF-8 repair has already made whole: the definition that
// the fast code in json.cpp and xml.cpp must match byte for byte. Only tests and fuzz targets
// include it, to compare the two, and benchmarks, to show the difference; no report uses it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "harness/core/utf8_reference.hpp"
#include "harness/report/byte_words.hpp"

namespace harness::reference {

// As harness::append_json_escaped.
void append_json_escaped(std::string& out, std::string_view text);

// What the JSON report writes for captured output: reference::repair_utf8, then
// append_json_escaped.
void append_json_repaired(std::string& out, std::string_view bytes);

// As harness::CdataWriter.
class CdataWriter {
public:
    void begin(std::string& out);
    void add(std::string_view bytes, std::string& out);
    void end(std::string& out);

private:
    void open_section(std::string& out);
    void wrap(std::string_view piece, bool last, std::string& out);

    Utf8Repairer repairer_;
    bool section_open_ = false;
    std::string held_;
};

// As harness::wrap_cdata.
[[nodiscard]] std::string wrap_cdata(std::string_view bytes);

namespace detail {

// For each byte, the text that stands for it, or an empty view when it is copied as it is.
inline constexpr std::array<std::string_view, 256> make_escape_table() {
    std::array<std::string_view, 256> table{};
    constexpr std::array<std::string_view, 32> controls = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
    };
    for (std::size_t i = 0; i < controls.size(); ++i) table[i] = controls[i];
    table['"'] = "\\\"";
    table['\\'] = "\\\\";
    table[0x7F] = "\\u007f";
    return table;
}

inline constexpr std::array<std::string_view, 256> escape_table = make_escape_table();

// Whether none of the eight bytes at `at` needs escaping.
inline bool plain_word(std::string_view text, std::size_t at) {
    using namespace byte_words;
    const std::uint64_t word = load(text, at);
    return !has_below(word, 0x20) && !has(word, '"') && !has(word, '\\') && !has(word, 0x7F);
}

}  // namespace detail

inline void append_json_escaped(std::string& out, std::string_view text) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i + 8 <= text.size() && detail::plain_word(text, i)) i += 8;
        if (i == text.size()) break;
        const std::string_view replacement =
            detail::escape_table[static_cast<std::uint8_t>(text[i])];
        if (replacement.empty()) continue;
        out.append(text, run_start, i - run_start);
        out.append(replacement);
        run_start = i + 1;
    }
    out.append(text, run_start);
}

inline void append_json_repaired(std::string& out, std::string_view bytes) {
    append_json_escaped(out, repair_utf8(bytes));
}

namespace detail {

inline constexpr char hex_digits[] = "0123456789abcdef";

// True for the C0 controls that XML 1.0 does not allow anywhere.
inline bool is_forbidden_control(std::uint8_t byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

inline void append_control_rendering(std::string& out, std::uint8_t byte) {
    out.append("\\u00");
    out.push_back(hex_digits[byte >> 4]);
    out.push_back(hex_digits[byte & 0x0F]);
}

// Length of U+FFFE or U+FFFF (EF BF BE, EF BF BF) at `i`, else 0.
inline std::size_t noncharacter_at(std::string_view text, std::size_t i) {
    if (text.size() - i < 3 || static_cast<std::uint8_t>(text[i]) != 0xEF ||
        static_cast<std::uint8_t>(text[i + 1]) != 0xBF)
        return 0;
    const auto last = static_cast<std::uint8_t>(text[i + 2]);
    return last == 0xBE || last == 0xBF ? 3 : 0;
}

// Appends `text` (whole UTF-8 characters) with what XML 1.0 forbids replaced by its visible
// rendering.
inline void append_rendered(std::string& out, std::string_view text) {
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

inline bool needs_rendering(std::string_view text) {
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

}  // namespace detail

inline void CdataWriter::begin(std::string& out) {
    out.append("<![CDATA[");
    section_open_ = true;
    held_.clear();
}

inline void CdataWriter::add(std::string_view bytes, std::string& out) {
    const auto add_rendered = [this, &out](std::string_view repaired) {
        if (!detail::needs_rendering(repaired)) {
            wrap(repaired, false, out);
            return;
        }
        std::string rendered;
        detail::append_rendered(rendered, repaired);
        wrap(rendered, false, out);
    };
    repairer_.repair_piece(bytes, add_rendered);
}

inline void CdataWriter::end(std::string& out) {
    repairer_.finish([this, &out](std::string_view repaired) {
        std::string rendered;
        detail::append_rendered(rendered, repaired);
        wrap(rendered, false, out);
    });
    const std::string held = std::exchange(held_, std::string());
    wrap(held, true, out);
    open_section(out);
    out.append("]]>");
}

inline void CdataWriter::open_section(std::string& out) {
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
inline void CdataWriter::wrap(std::string_view piece, bool last, std::string& out) {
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

inline std::string wrap_cdata(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 24);
    CdataWriter writer;
    writer.begin(out);
    writer.add(bytes, out);
    writer.end(out);
    return out;
}

}  // namespace harness::reference
