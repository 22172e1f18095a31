#include "harness/report/json.hpp"

#include "harness/report/byte_words.hpp"

#include <array>
#include <cstdint>

namespace harness {
namespace {

// For each byte, the text that stands for it, or an empty view when it is copied as it is.
constexpr std::array<std::string_view, 256> make_escape_table() {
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

constexpr std::array<std::string_view, 256> escape_table = make_escape_table();

// Whether none of the eight bytes at `at` needs escaping.
bool plain_word(std::string_view text, std::size_t at) {
    using namespace byte_words;
    const std::uint64_t word = load(text, at);
    return !has_below(word, 0x20) && !has(word, '"') && !has(word, '\\') && !has(word, 0x7F);
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (i + 8 <= text.size() && plain_word(text, i)) i += 8;
        if (i == text.size()) break;
        const std::string_view replacement = escape_table[static_cast<std::uint8_t>(text[i])];
        if (replacement.empty()) continue;
        out.append(text, run_start, i - run_start);
        out.append(replacement);
        run_start = i + 1;
    }
    out.append(text, run_start);
}

std::string escape_json(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    append_json_escaped(out, text);
    return out;
}

}  // namespace harness
