// Checks the UTF-8 decoder and repair against a reference decoder written here from the
// Unicode standard's table of well-formed byte sequences and its maximal-subpart rule: the
// repair of a whole input, the same repair fed in pieces cut where the fuzzer chooses, the
// validity test, the decoding of one character at every position and the boundary-respecting
// prefix. Run:
//   utf8_repair_fuzz -max_total_time=600 CORPUS_DIR harness/core/fuzz/utf8_repair_seeds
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

#include "harness/core/utf8.hpp"

namespace {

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

bool fits(const WellFormedRow& row, std::string_view bytes) {
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const auto byte = static_cast<std::uint8_t>(bytes[k]);
        if (byte < row.low[k] || byte > row.high[k]) return false;
    }
    return true;
}

// Whether `bytes` begins some well-formed sequence (or is one).
bool is_prefix_of_well_formed(std::string_view bytes) {
    return std::any_of(well_formed.begin(), well_formed.end(), [&](const WellFormedRow& row) {
        return bytes.size() <= row.length && fits(row, bytes);
    });
}

bool is_well_formed_sequence(std::string_view bytes) {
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

ReferenceStep reference_step(std::string_view bytes, std::size_t at) {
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

ReferenceRepair reference_repair(std::string_view bytes) {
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

// The longest prefix of at most `limit` bytes made of whole characters, an ill-formed byte
// counting as one.
std::size_t reference_prefix_length(std::string_view bytes, std::size_t limit) {
    std::size_t end = 0;
    while (end < bytes.size()) {
        const ReferenceStep step = reference_step(bytes, end);
        const std::size_t length = step.character ? step.length : 1;
        if (end + length > limit) break;
        end += length;
    }
    return end;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "utf8_repair_fuzz: %s\n", what);
    std::abort();
}

void expect(bool holds, const char* what) {
    if (!holds) fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Cut points and the prefix limit come from the end of the input, the text is the rest.
    const auto cut_count = provider.ConsumeIntegralInRange<std::size_t>(0, 6);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < cut_count; ++i)
        cuts.push_back(provider.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const auto limit = provider.ConsumeIntegralInRange<std::size_t>(0, 4096);
    const std::string text = provider.ConsumeRemainingBytesAsString();
    const std::string_view bytes = text;

    const ReferenceRepair expected = reference_repair(bytes);
    const std::string repaired = harness::repair_utf8(bytes);
    expect(repaired == expected.text, "repair_utf8 differs from the reference");
    expect(harness::is_valid_utf8(bytes) == expected.valid,
           "is_valid_utf8 differs from the reference");
    expect(harness::is_valid_utf8(repaired), "the repaired text is not valid");
    expect(reference_repair(repaired).valid, "the repaired text is not valid for the reference");

    for (std::size_t at = 0; at < bytes.size(); ++at) {
        const harness::Utf8Character decoded = harness::decode_utf8(bytes, at);
        const ReferenceStep step = reference_step(bytes, at);
        const std::size_t length = step.character ? step.length : 0;
        const char32_t code = step.character ? step.code : 0;
        expect(decoded.length == length && decoded.code == code,
               "decode_utf8 differs from the reference");
    }

    const std::size_t prefix = harness::utf8_prefix_length(bytes, limit);
    expect(prefix == reference_prefix_length(bytes, limit),
           "utf8_prefix_length differs from the reference");

    // In pieces: every view is a non-empty run of whole characters, and the views, read only
    // after the last piece and finish(), spell the repair of the whole.
    std::sort(cuts.begin(), cuts.end());
    harness::Utf8Repairer repairer;
    std::vector<std::string_view> views;
    const auto collect = [&views](std::string_view view) {
        expect(!view.empty(), "the repairer emitted an empty view");
        views.push_back(view);
    };
    std::size_t start = 0;
    for (const std::size_t cut : cuts) {
        const std::size_t end = std::min(cut, bytes.size());
        if (end < start) continue;
        repairer.repair_piece(bytes.substr(start, end - start), collect);
        start = end;
    }
    repairer.repair_piece(bytes.substr(start), collect);
    repairer.finish(collect);
    std::string joined;
    for (const std::string_view view : views) {
        expect(reference_repair(view).valid, "the repairer emitted a view of partial characters");
        joined.append(view);
    }
    expect(joined == expected.text, "the repair in pieces differs from the repair of the whole");
    return 0;
}
