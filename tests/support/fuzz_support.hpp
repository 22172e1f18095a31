// What the fuzz targets share: an independent UTF-8 reference, written from the Unicode
// standard's table of well-formed byte sequences and its maximal-subpart rule (the product's
// own decoder must never be its own oracle), and the way a target fails and reads its cut
// points. Only the fuzz targets include this (it needs libFuzzer's FuzzedDataProvider).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace test_support::fuzz {

// One row of the standard's table: the byte ranges of a well-formed sequence of `length` bytes.
struct WellFormedRow {
    std::size_t length;
    std::array<std::uint8_t, 4> low;
    std::array<std::uint8_t, 4> high;
};

constexpr std::array<WellFormedRow, 9> well_formed = {{
    {1, {0x00}, {0x7F}},
    {2, {0xC2, 0x80}, {0xDF, 0xBF}},
    {3, {0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}},
    {3, {0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}},
    {3, {0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}},
    {3, {0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}},
    {4, {0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}},
    {4, {0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}},
    {4, {0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}},
}};

inline bool fits(const WellFormedRow& row, std::string_view bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto byte = static_cast<std::uint8_t>(bytes[k]);
        if (byte < row.low[k] || byte > row.high[k]) return false;
    }
    return true;
}

// Whether `bytes` begins some well-formed sequence (or is one).
inline bool is_prefix_of_well_formed(std::string_view bytes) {
    return std::any_of(well_formed.begin(), well_formed.end(), [&](const WellFormedRow& row) {
        return bytes.size() <= row.length && fits(row, bytes);
    });
}

inline bool is_well_formed_sequence(std::string_view bytes) {
    return std::any_of(well_formed.begin(), well_formed.end(), [&](const WellFormedRow& row) {
        return bytes.size() == row.length && fits(row, bytes);
    });
}

// What stands at one position: a character of `length` bytes, or (when `code` is empty) a
// maximal subpart of `length` bytes that one U+FFFD replaces.
struct ReferenceStep {
    bool character = false;
    char32_t code = 0;
    std::size_t length = 0;
};

inline ReferenceStep reference_step(std::string_view bytes, std::size_t at) {
    const std::size_t longest = std::min<std::size_t>(4, bytes.size() - at);
    std::size_t subpart = 1;  // a byte that starts nothing is a maximal subpart of its own
    for (std::size_t k = longest; k >= 1; --k) {
        if (is_prefix_of_well_formed(bytes.substr(at, k))) {
            subpart = k;
            break;
        }
    }
    const std::string_view sequence = bytes.substr(at, subpart);
    if (!is_well_formed_sequence(sequence)) return {false, 0, subpart};
    const auto lead = static_cast<std::uint8_t>(sequence[0]);
    if (subpart == 1) return {true, lead, 1};
    static constexpr std::array<std::uint8_t, 5> lead_payload = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t code = lead & lead_payload[subpart];
    for (std::size_t k = 1; k < subpart; ++k)
        code = code * 64 + (static_cast<std::uint8_t>(sequence[k]) & 0x3FU);
    return {true, code, subpart};
}

struct ReferenceRepair {
    std::string text;
    bool valid = true;
};

inline ReferenceRepair reference_repair(std::string_view bytes) {
    ReferenceRepair repair;
    for (std::size_t at = 0; at < bytes.size();) {
        const ReferenceStep step = reference_step(bytes, at);
        if (step.character) {
            repair.text.append(bytes.substr(at, step.length));
        } else {
            repair.text.append("\xEF\xBF\xBD");
            repair.valid = false;
        }
        at += step.length;
    }
    return repair;
}

// The length of the well-formed character at `at`, or 0 when none starts there.
inline std::size_t reference_character_length(std::string_view bytes, std::size_t at) {
    const ReferenceStep step = reference_step(bytes, at);
    return step.character ? step.length : 0;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
inline void append_utf8(std::string& out, std::uint32_t code) {
    const auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | (code >> 6));
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | (code >> 12));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | (code >> 18));
        byte(0x80 | ((code >> 12) & 0x3F));
        byte(0x80 | ((code >> 6) & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

// A broken promise: says which and stops the fuzzer, which keeps the input.
[[noreturn]] inline void fail(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

// Up to six cut points (sorted, each at most 4096) taken from the end of the input; the rest of
// the input is then the text that is cut.
inline std::vector<std::size_t> consume_cut_points(FuzzedDataProvider& provider) {
    const auto count = provider.ConsumeIntegralInRange<std::size_t>(0, 6);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < count; ++i)
        cuts.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 4096));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

}  // namespace test_support::fuzz
