// One UTF-8 sequence at a time, for the serialisers that repair captured output on the way into
// a report (harness/core/utf8.cpp, harness/report/json.cpp, harness/report/xml.cpp). Internal to
// them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace harness::utf8 {

// U+FFFD, which takes the place of each maximal subpart of an ill-formed sequence.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What starts at one byte: a well-formed character of `length` bytes, or (`length` 0) an
// ill-formed sequence whose maximal subpart, the part that one U+FFFD replaces, is `subpart`
// bytes long. `cut` tells that the bytes ended inside a sequence that more bytes could complete;
// its subpart is then every byte up to the end.
struct Sequence {
    std::size_t length = 0;
    std::size_t subpart = 1;
    bool cut = false;
};

// What a lead byte asks of the bytes after it: how many (0: the byte starts no sequence), and
// the range of the first of them; the others are 80..BF.
struct Lead {
    unsigned char need;
    unsigned char low;
    unsigned char high;
};

// A named function that sets every field: GCC 12, optimising, reads the fields that a lambda
// building such a table leaves at their default member initialisers as 0.
constexpr std::array<Lead, 256> make_leads() {
    std::array<Lead, 256> leads{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned char need = byte >= 0xC2 && byte <= 0xDF   ? 1
                                   : byte >= 0xE0 && byte <= 0xEF ? 2
                                   : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                                  : 0;
        leads[byte] = Lead{need, 0x80, 0xBF};
    }
    leads[0xE0].low = 0xA0;   // shorter forms are overlong
    leads[0xED].high = 0x9F;  // surrogates
    leads[0xF0].low = 0x90;   // overlong
    leads[0xF4].high = 0x8F;  // above U+10FFFF
    return leads;
}

inline constexpr std::array<Lead, 256> kLeads = make_leads();

// The sequence at `at` (before `end`), from the Unicode standard's table of well-formed byte
// sequences: overlong forms, surrogates and values above U+10FFFF are ill-formed. Reads no byte
// at or past `end`.
[[nodiscard]] inline Sequence sequence_at(const char* at, const char* end) {
    const auto lead = static_cast<unsigned char>(at[0]);
    if (lead < 0x80) return {1, 1, false};
    const Lead rule = kLeads[lead];
    if (rule.need == 0) return {};
    const auto available = static_cast<std::size_t>(end - at) - 1;
    const auto byte = [at](std::size_t k) { return static_cast<unsigned char>(at[k]); };
    if (available == 0) return {0, 1, true};
    if (byte(1) < rule.low || byte(1) > rule.high) return {0, 1, false};
    if (rule.need == 1) return {2, 2, false};
    if (available == 1) return {0, 2, true};
    if ((byte(2) & 0xC0U) != 0x80) return {0, 2, false};
    if (rule.need == 2) return {3, 3, false};
    if (available == 2) return {0, 3, true};
    if ((byte(3) & 0xC0U) != 0x80) return {0, 3, false};
    return {4, 4, false};
}

}  // namespace harness::utf8
