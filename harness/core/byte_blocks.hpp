// Looking at text 64 bytes at a time, for the serialisers that every captured byte of a report
// passes through (UTF-8 repair, JSON escaping, CDATA wrapping). Most captured output is long
// runs of bytes that are copied as they are; a serialiser asks which bytes of a block it must
// look at, as a mask with bit k for byte k, and copies the rest in whole blocks. Internal to the
// serialisers.
//
// On x86-64 the mask comes from SSE2, which every x86-64 processor has, so no choice at run time
// is needed; elsewhere from a plain loop over a table of the same bytes. Both are always
// compiled, and the tests hold them to each other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace harness::byte_blocks {

inline constexpr std::size_t kBlock = 64;

// Which C0 controls (0x00 to 0x1F) a serialiser stops at.
enum class Controls { None, All, AllButTab };

// The bytes a serialiser stops at: every byte from 0x80 up when `kNonAscii` (UTF-8 to check),
// the controls that `kControls` names, and each byte of `kBytes` (ASCII only).
template <bool kNonAscii, Controls kControls, char... kBytes>
struct Stops {
    static_assert(((static_cast<unsigned char>(kBytes) < 0x80) && ...), "ASCII bytes only");

    [[nodiscard]] static constexpr bool stops_at(unsigned char byte) {
        if (byte >= 0x80) return kNonAscii;
        if (byte < 0x20 && kControls == Controls::All) return true;
        if (byte < 0x20 && kControls == Controls::AllButTab && byte != '\t') return true;
        return ((byte == static_cast<unsigned char>(kBytes)) || ...);
    }

    // The mask of the 64 bytes at `at`, from a table of stops_at, a byte at a time.
    [[nodiscard]] static std::uint64_t portable_mask(const char* at) {
        static constexpr std::array<bool, 256> table = [] {
            std::array<bool, 256> stops{};
            for (unsigned byte = 0; byte < 256; ++byte)
                stops[byte] = stops_at(static_cast<unsigned char>(byte));
            return stops;
        }();
        std::uint64_t mask = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            if (table[static_cast<unsigned char>(at[k])]) mask |= std::uint64_t{1} << k;
        return mask;
    }

#if defined(__SSE2__)
    // The same mask, sixteen bytes per instruction.
    [[nodiscard]] static std::uint64_t sse2_mask(const char* at) {
        std::uint64_t mask = 0;
        for (std::size_t k = 0; k < kBlock; k += 16) {
            __m128i bytes;
            std::memcpy(&bytes, at + k, sizeof bytes);  // an unaligned load
            mask |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(sixteen(bytes)))}
                    << k;
        }
        return mask;
    }
#endif

    // The mask of the 64 bytes at `at` (which must all be readable).
    [[nodiscard]] static std::uint64_t mask(const char* at) {
#if defined(__SSE2__)
        return sse2_mask(at);
#else
        return portable_mask(at);
#endif
    }

private:
#if defined(__SSE2__)
    // A byte whose top bit is set in the result stops the scan.
    static __m128i sixteen(__m128i bytes) {
        __m128i stops = _mm_setzero_si128();
        if constexpr (kControls != Controls::None) {
            // A signed comparison: bytes from 0x80 up are negative, so they count as below 0x20.
            __m128i controls = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
            if constexpr (!kNonAscii)
                controls = _mm_andnot_si128(_mm_cmplt_epi8(bytes, _mm_setzero_si128()), controls);
            if constexpr (kControls == Controls::AllButTab)
                controls = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), controls);
            stops = controls;
        } else if constexpr (kNonAscii) {
            stops = bytes;  // the top bit of each byte is its own answer
        }
        ((stops = _mm_or_si128(stops, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kBytes)))), ...);
        return stops;
    }
#endif
};

// Copies `size` bytes (at most 64) from `from` to `to` in one or two moves of 32 bytes and no
// call, whatever the size: it reads and writes up to 32 bytes past the end of a short copy.
// Both sides must have that much room, and the bytes written there are garbage that a later
// write replaces or that lies beyond the text.
inline void copy_short(char* to, const char* from, std::size_t size) {
    std::memcpy(to, from, 32);
    if (size > 32) std::memcpy(to + 32, from + 32, 32);
}

// Index of the lowest set bit of a mask that is not 0.
[[nodiscard]] inline unsigned lowest(std::uint64_t mask) {
    return static_cast<unsigned>(__builtin_ctzll(mask));
}

// `mask` without its bits below `index` (below 64).
[[nodiscard]] inline std::uint64_t from_bit(std::uint64_t mask, std::size_t index) {
    return mask & (~std::uint64_t{0} << index);
}

}  // namespace harness::byte_blocks
