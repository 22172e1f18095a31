#include "harness/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "harness/core/byte_blocks.hpp"
#include "harness/core/utf8_sequence.hpp"

namespace harness {
namespace {

using utf8::kReplacement;
using utf8::Sequence;
using utf8::sequence_at;

using NonAscii = byte_blocks::Stops<true, byte_blocks::Controls::None>;

// The first byte from `at` on that is not part of a well-formed character (it starts an
// ill-formed sequence, or a character that `end` cuts short), or `end`. ASCII goes by in whole
// blocks; only the bytes from 0x80 up are decoded, one character after another for as long as
// they last. This is where a repair or a check spends its time.
const char* skip_valid(const char* at, const char* const end) {
    using byte_blocks::kBlock;
    while (static_cast<std::size_t>(end - at) >= kBlock) {
        std::uint64_t mask = NonAscii::mask(at);
        if (mask == 0) {
            at += kBlock;
            continue;
        }
        const char* const block = at;
        do {
            at = block + byte_blocks::lowest(mask);
            do {
                const Sequence sequence = sequence_at(at, end);
                if (sequence.length == 0) return at;
                at += sequence.length;
            } while (at < end && static_cast<unsigned char>(*at) >= 0x80);
            if (at >= block + kBlock) break;  // the characters ran into the next block
            mask = byte_blocks::from_bit(mask, static_cast<std::size_t>(at - block));
            if (mask == 0) at = block + kBlock;  // the rest of the block is ASCII
        } while (mask != 0);
    }
    while (at < end) {
        const Sequence sequence = sequence_at(at, end);
        if (sequence.length == 0) return at;
        at += sequence.length;
    }
    return end;
}

// U+FFFD as many times as a view of replacements may hold.
constexpr std::size_t kMostReplacements = 64;
constexpr auto kReplacements = [] {
    std::array<char, kMostReplacements * kReplacement.size()> text{};
    for (std::size_t k = 0; k < text.size(); ++k) text[k] = kReplacement[k % kReplacement.size()];
    return text;
}();

// Emits `count` replacements, in views of at most kMostReplacements.
void emit_replacements(std::size_t count, const Utf8Repairer::Emit& emit) {
    while (count > 0) {
        const std::size_t now = std::min(count, kMostReplacements);
        emit(std::string_view(kReplacements.data(), now * kReplacement.size()));
        count -= now;
    }
}

}  // namespace

Utf8Character decode_utf8(std::string_view bytes, std::size_t at) {
    const char* const begin = bytes.data() + at;
    const std::size_t length = sequence_at(begin, bytes.data() + bytes.size()).length;
    if (length == 0) return {};
    const auto lead = static_cast<std::uint8_t>(*begin);
    if (length == 1) return {lead, 1};
    // The lead keeps 7 - length payload bits; each continuation byte adds six.
    char32_t code = lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6U) | (static_cast<std::uint8_t>(begin[k]) & 0x3FU);
    return {code, length};
}

std::size_t utf8_prefix_length(std::string_view bytes, std::size_t limit) {
    std::size_t end = 0;
    while (end < bytes.size()) {
        const std::size_t length = std::max<std::size_t>(decode_utf8(bytes, end).length, 1);
        if (end + length > limit) break;
        end += length;
    }
    return end;
}

bool is_valid_utf8(std::string_view bytes) {
    const char* const end = bytes.data() + bytes.size();
    return skip_valid(bytes.data(), end) == end;
}

void Utf8Repairer::repair_piece(std::string_view piece, const Emit& emit) {
    if (held_size_ > 0) {
        // Complete the character the last piece ended in with the first bytes of this one.
        const std::size_t take = std::min(piece.size(), held_.size() - held_size_);
        char bytes[8];
        std::copy_n(held_.data(), held_size_, bytes);
        std::copy_n(piece.data(), take, bytes + held_size_);
        const std::string_view joined(bytes, held_size_ + take);
        const Sequence sequence = sequence_at(joined.data(), joined.data() + joined.size());
        if (sequence.cut) {
            // Still not complete: this piece was too short to tell.
            std::copy_n(joined.data(), joined.size(), held_.data());
            held_size_ = joined.size();
            return;
        }
        std::size_t used = sequence.subpart;
        if (sequence.length > 0) {
            used = sequence.length;
            straddling_.emplace_back(joined.substr(0, used));
            emit(straddling_.back());
        } else {
            emit(kReplacement);
        }
        // What the held bytes plus `used - held_size_` bytes of this piece spelled is done.
        piece.remove_prefix(used - held_size_);
        held_size_ = 0;
    }
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    const char* run = begin;
    for (const char* at = skip_valid(begin, end); at != end; at = skip_valid(at, end)) {
        if (at > run) emit(std::string_view(run, static_cast<std::size_t>(at - run)));
        // Ill-formed sequences that follow one another are replaced by one view.
        std::size_t replacements = 0;
        do {
            const Sequence sequence = sequence_at(at, end);
            if (sequence.length > 0) break;
            if (sequence.cut) {
                // The piece ends inside a character that the next piece may complete.
                emit_replacements(replacements, emit);
                held_size_ = static_cast<std::size_t>(end - at);
                std::copy_n(at, held_size_, held_.data());
                return;
            }
            ++replacements;
            at += sequence.subpart;
        } while (at != end);
        emit_replacements(replacements, emit);
        run = at;
        if (at == end) break;
    }
    if (end > run) emit(std::string_view(run, static_cast<std::size_t>(end - run)));
}

void Utf8Repairer::finish(const Emit& emit) {
    // Bytes that began a character and never completed it: one maximal subpart.
    if (held_size_ > 0) emit(kReplacement);
    held_size_ = 0;
}

std::string repair_utf8(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* at = skip_valid(begin, end);
    if (at == end) return std::string(bytes);
    // Room for a replacement in every eighth byte: growing would copy the whole text again.
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8 + kReplacement.size());
    const char* run = begin;
    while (at != end) {
        text.append(run, at);
        // From the ill-formed sequence on, the bytes from 0x80 up are repaired a character at a
        // time into a batch, so that text dense with them costs no append per character.
        std::array<char, 256> batch;  // not initialised: written before it is read
        std::size_t used = 0;
        do {
            if (batch.size() - used < kReplacement.size() + 4) {
                text.append(batch.data(), used);
                used = 0;
            }
            const Sequence sequence = sequence_at(at, end);
            if (sequence.length > 0) {
                std::copy_n(at, sequence.length, batch.data() + used);
                used += sequence.length;
                at += sequence.length;
            } else {
                // A character cut short by the end is one maximal subpart as well.
                std::copy_n(kReplacement.data(), kReplacement.size(), batch.data() + used);
                used += kReplacement.size();
                at += sequence.subpart;
            }
        } while (at != end && static_cast<unsigned char>(*at) >= 0x80);
        text.append(batch.data(), used);
        run = at;
        at = skip_valid(at, end);
    }
    text.append(run, end);
    return text;
}

}  // namespace harness
