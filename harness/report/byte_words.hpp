// Looking at text eight bytes at a time, for the serialisers' fast path over the long runs of
// ordinary bytes that make up most captured output. Internal to harness/report.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace harness::byte_words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes at `at` (which must leave eight bytes in `text`).
[[nodiscard]] inline std::uint64_t load(std::string_view text, std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

// Whether some byte of `word` is `byte`.
[[nodiscard]] constexpr bool has(std::uint64_t word, std::uint8_t byte) {
    const std::uint64_t difference = word ^ (kOnes * byte);
    return ((difference - kOnes) & ~difference & kHighBits) != 0;
}

// Whether some byte of `word` is below `limit` (at most 0x80).
[[nodiscard]] constexpr bool has_below(std::uint64_t word, std::uint8_t limit) {
    return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}

}  // namespace harness::byte_words
