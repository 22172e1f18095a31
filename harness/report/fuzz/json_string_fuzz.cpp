// Checks JSON string escaping on arbitrary bytes: after the repair that the writers apply to
// captured output, every escaped text between quotation marks is a JSON string that a strict
// decoder written here accepts and decodes back to the repaired text; before the repair, the
// escaping alone still reverses byte for byte. Run:
//   json_string_fuzz -max_total_time=600 CORPUS_DIR harness/report/fuzz/json_string_seeds
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "harness/core/utf8.hpp"
#include "harness/report/json.hpp"
#include "tests/support/fuzz_support.hpp"

namespace {

using namespace test_support::fuzz;

std::optional<std::uint32_t> read_hex4(std::string_view json, std::size_t at) {
    if (json.size() - at < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const char c = json[at + k];
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// Decodes a whole JSON text that must be exactly one string: the escapes \" \\ \/ \b \f \n \r
// \t and \uXXXX (surrogates only as a high-low pair), no raw character below U+0020, and, when
// `utf8` is set, raw text that is well-formed UTF-8 (as a JSON text must be). Raw bytes are
// taken as they are otherwise. None when the text is not such a string.
std::optional<std::string> decode_json_string(std::string_view json, bool utf8) {
    if (json.size() < 2 || json.front() != '"') return std::nullopt;
    std::string value;
    std::size_t at = 1;
    while (true) {
        if (at >= json.size()) return std::nullopt;  // no closing quotation mark
        const auto c = static_cast<std::uint8_t>(json[at]);
        if (c == '"') break;
        if (c < 0x20) return std::nullopt;
        if (c != '\\') {
            const std::size_t length = utf8 ? reference_character_length(json, at) : 1;
            if (length == 0) return std::nullopt;
            value.append(json.substr(at, length));
            at += length;
            continue;
        }
        if (++at >= json.size()) return std::nullopt;
        const char escape = json[at++];
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                value.push_back(escape);
                continue;
            case 'b':
                value.push_back('\b');
                continue;
            case 'f':
                value.push_back('\f');
                continue;
            case 'n':
                value.push_back('\n');
                continue;
            case 'r':
                value.push_back('\r');
                continue;
            case 't':
                value.push_back('\t');
                continue;
            case 'u':
                break;
            default:
                return std::nullopt;
        }
        const auto unit = read_hex4(json, at);
        if (!unit) return std::nullopt;
        at += 4;
        std::uint32_t code = *unit;
        if (code >= 0xDC00 && code <= 0xDFFF) return std::nullopt;  // a lone low surrogate
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (json.substr(at, 2) != "\\u") return std::nullopt;
            const auto low = read_hex4(json, at + 2);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            at += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (!utf8 && code >= 0x80) return std::nullopt;  // byte mode never escapes beyond ASCII
        append_utf8(value, code);
    }
    if (at + 1 != json.size()) return std::nullopt;  // something after the string
    return value;
}

void expect(bool holds, const char* what) {
    if (!holds) fail("json_string_fuzz", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string repaired = harness::repair_utf8(bytes);
    std::string json = "\"";
    harness::append_json_escaped(json, repaired);
    json.push_back('"');
    const auto decoded = decode_json_string(json, true);
    expect(decoded.has_value(), "the escaped repaired text is not a JSON string");
    expect(*decoded == repaired, "the JSON string does not decode to the repaired text");
    expect(harness::escape_json(repaired) == std::string_view(json).substr(1, json.size() - 2),
           "escape_json differs from append_json_escaped");

    // Appending keeps what was there; the escaping of raw bytes reverses byte for byte.
    std::string raw = "\"";
    harness::append_json_escaped(raw, bytes);
    raw.push_back('"');
    const auto raw_decoded = decode_json_string(raw, false);
    expect(raw_decoded.has_value() && *raw_decoded == bytes,
           "the escaping of raw bytes does not reverse");
    return 0;
}
