// The UTF-8 repair as it was first written, one character at a time: the definition that the
// fast code in utf8.cpp must match byte for byte. Only tests and fuzz targets include it, to
// compare the two, and benchmarks, to show the difference; no report uses it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <string_view>

namespace harness::reference {

// As harness::repair_utf8.
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// As harness::is_valid_utf8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// As harness::Utf8Repairer.
class Utf8Repairer {
public:
    using Emit = std::function<void(std::string_view)>;

    void repair_piece(std::string_view piece, const Emit& emit);
    void finish(const Emit& emit);

private:
    std::array<char, 4> held_{};
    std::size_t held_size_ = 0;
    std::list<std::string> straddling_;
};

namespace detail {

inline constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed sequence starting at `i`, or 0 when it is ill-formed; `subpart`
// then holds the length of its maximal subpart (at least 1), which one U+FFFD replaces, and
// `cut` tells whether the bytes ended before the sequence did (more bytes could complete it).
inline std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& subpart,
                                   bool& cut) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    subpart = 1;
    cut = false;
    if (lead < 0x80) return 1;
    std::size_t need = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            cut = true;
            return 0;
        }
        const std::uint8_t next = byte(i + k);
        const std::uint8_t lo = k == 1 ? low : std::uint8_t{0x80};
        const std::uint8_t hi = k == 1 ? high : std::uint8_t{0xBF};
        if (next < lo || next > hi) return 0;
        subpart = k + 1;
    }
    return need + 1;
}

// The end of the run of ASCII bytes that starts at `i`, eight bytes at a time: most captured
// output is ASCII, and this is where a repair or a check spends its time.
inline std::size_t skip_ascii(std::string_view s, std::size_t i) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (i + 8 <= s.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, s.data() + i, sizeof word);
        if ((word & high_bits) != 0) break;
        i += 8;
    }
    while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace detail

inline bool is_valid_utf8(std::string_view bytes) {
    std::size_t subpart = 1;
    bool cut = false;
    for (std::size_t i = detail::skip_ascii(bytes, 0); i < bytes.size();
         i = detail::skip_ascii(bytes, i)) {
        const std::size_t length = detail::sequence_length(bytes, i, subpart, cut);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

inline void Utf8Repairer::repair_piece(std::string_view piece, const Emit& emit) {
    if (held_size_ > 0) {
        // Complete the character the last piece ended in with the first bytes of this one.
        const std::size_t take = std::min(piece.size(), held_.size() - held_size_);
        std::string_view joined;
        {
            char bytes[8];
            std::copy_n(held_.data(), held_size_, bytes);
            std::copy_n(piece.data(), take, bytes + held_size_);
            joined = std::string_view(bytes, held_size_ + take);
            std::size_t subpart = 1;
            bool cut = false;
            const std::size_t length = detail::sequence_length(joined, 0, subpart, cut);
            if (length == 0 && cut) {
                // Still not complete: this piece was too short to tell.
                std::copy_n(joined.data(), joined.size(), held_.data());
                held_size_ = joined.size();
                return;
            }
            const std::size_t used = length > 0 ? length : subpart;
            if (length > 0) {
                straddling_.emplace_back(joined.substr(0, length));
                emit(straddling_.back());
            } else {
                emit(detail::replacement);
            }
            // What the held bytes plus `used` bytes of this piece spelled is done.
            piece.remove_prefix(used - held_size_);
            held_size_ = 0;
        }
    }
    std::size_t run_start = 0;
    std::size_t i = 0;
    while ((i = detail::skip_ascii(piece, i)) < piece.size()) {
        std::size_t subpart = 1;
        bool cut = false;
        const std::size_t length = detail::sequence_length(piece, i, subpart, cut);
        if (length > 0) {
            i += length;
            continue;
        }
        if (i > run_start) emit(piece.substr(run_start, i - run_start));
        if (cut) {
            // The piece ends inside a character that the next piece may complete.
            std::copy_n(piece.data() + i, piece.size() - i, held_.data());
            held_size_ = piece.size() - i;
            return;
        }
        emit(detail::replacement);
        i += subpart;
        run_start = i;
    }
    if (i > run_start) emit(piece.substr(run_start, i - run_start));
}

inline void Utf8Repairer::finish(const Emit& emit) {
    // Bytes that began a character and never completed it: one maximal subpart.
    if (held_size_ > 0) emit(detail::replacement);
    held_size_ = 0;
}

inline std::string repair_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    text.reserve(bytes.size());
    Utf8Repairer repairer;
    const auto append = [&text](std::string_view piece) { text.append(piece); };
    repairer.repair_piece(bytes, append);
    repairer.finish(append);
    return text;
}

}  // namespace harness::reference
