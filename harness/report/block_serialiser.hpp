// The loop that the JSON and CDATA serialisers share: copy the bytes that need nothing in whole
// blocks, hand each byte that needs something to the serialiser, and write everything through a
// pointer into a buffer that is appended to the output a few kilobytes at a time.
// Internal to harness/report.
//
// A serialiser (the `Step` below) is a type with
//   Stops                   the byte_blocks::Stops of the bytes it must look at;
//   kMostPerBlock           the most it writes for one block of 64 bytes: for the bytes of the
//                           block, for the characters it takes past the block's end (at most
//                           kMostPast bytes of them) and for the 32 bytes that copy_short may
//                           write past the end;
//   copy(o, from, size)     writes `size` (at most 64) bytes that need nothing, advancing `o`
//                           (byte_blocks::copy_short: it reads and writes past them);
//   step(at, end, o)        writes what stands for the byte at `at` (one it stops at), and for
//                           what follows it when that goes the same way (a run of characters
//                           from 0x80 up, of at most kMostRun bytes and a character), advancing
//                           `o`; returns how many bytes that took, or 0 when the bytes up to `end`
//                           cannot decide it (a character or "]]>" cut short), so that the next
//                           piece must. It decides by the bytes before `end` only, but may read up
//                           to 64 bytes past `at`, and write up to 8 bytes past what it wrote.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "harness/core/byte_blocks.hpp"
#include "harness/core/utf8_sequence.hpp"

namespace harness::block_serialiser {

using byte_blocks::kBlock;

// How many bytes of characters a step takes at most in one run of them, and so how far past the
// end of its block it may take them (a run's last character may go 3 bytes further).
inline constexpr std::size_t kMostRun = 48;
inline constexpr std::size_t kMostPast = kMostRun + 3;

// What must be readable from the start of a block: its 64 bytes; a copy from within it, which
// reads up to 96 bytes from the block's start; a step's reads, up to 64 bytes past its byte.
inline constexpr std::size_t kReadable = 2 * kBlock;

// The buffer a serialiser writes into, appended to `out` (a std::string, or anything else with
// an append of a std::string_view) whenever a block might not fit, and at the end (flush).
// Appending in large pieces lets the output grow as it would for one copy, while the serialiser
// writes short pieces with plain moves that may run past their end.
template <class Out>
class Staging {
public:
    explicit Staging(Out& out) : out_(out) {}

    // Where to write the next `size` bytes (at most kSize); commit() says how far it went.
    char* room(std::size_t size) {
        if (kSize - used_ < size) flush();
        return buffer_.data() + used_;
    }
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
    void flush() {
        out_.append(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = std::size_t{8} << 10;

    Out& out_;
    std::size_t used_ = 0;
    std::array<char, kSize> buffer_;  // not initialised: written before it is read
};

// Copies the run of well-formed characters from 0x80 up that starts at `at` with `first` (its
// first character, already read) while it lasts: up to kMostRun bytes and a character, until an
// ASCII byte, a sequence that is not well formed or one that `keep(next, sequence)` refuses.
// Advances `o`; returns how many bytes it took. Each character is moved as 4 bytes, which are
// readable and writable (see run).
template <class Keep>
std::size_t copy_characters(const char* const at, const char* const end, utf8::Sequence first,
                            char*& o, Keep keep) {
    const char* const most = at + std::min(kMostRun, static_cast<std::size_t>(end - at));
    const char* next = at;
    utf8::Sequence sequence = first;
    for (;;) {
        std::memcpy(o, next, 4);
        o += sequence.length;
        next += sequence.length;
        if (next >= most || static_cast<unsigned char>(*next) < 0x80) break;
        sequence = utf8::sequence_at(next, end);
        if (sequence.length == 0 || !keep(next, sequence)) break;
    }
    return static_cast<std::size_t>(next - at);
}

// The blocks that start before `limit`, which must leave kReadable bytes after each start; the
// bytes from `end` on count as stops. Returns where it ended: at or after `limit`, at `end`, or
// where `step` left the rest to the next piece.
template <class Step, class Out>
const char* run_blocks(const char* at, const char* const limit, const char* const end, Step& step,
                       Staging<Out>& out) {
    while (at < limit && at < end) {
        char* o = out.room(Step::kMostPerBlock);
        std::uint64_t mask = Step::Stops::mask(at);
        if (static_cast<std::size_t>(end - at) < kBlock) mask |= ~std::uint64_t{0} << (end - at);
        if (mask == 0) {
            step.copy(o, at, kBlock);
            at += kBlock;
            out.commit(o);
            continue;
        }
        const char* const block = at;
        for (;;) {
            const char* const stop = block + byte_blocks::lowest(mask);
            step.copy(o, at, static_cast<std::size_t>(stop - at));
            at = stop;
            if (at == end) break;
            const std::size_t taken = step.step(at, end, o);
            if (taken == 0) {
                out.commit(o);
                return at;
            }
            at += taken;
            if (at >= block + kBlock) break;  // a character ran into the next block
            mask = byte_blocks::from_bit(mask, static_cast<std::size_t>(at - block));
            if (mask == 0) {
                // The rest of the block needs nothing.
                step.copy(o, at, static_cast<std::size_t>(block + kBlock - at));
                at = block + kBlock;
                break;
            }
        }
        out.commit(o);
    }
    return at;
}

// Serialises [begin, end) with `step`; returns where it ended: `end`, or the start of the bytes
// that `step` left to the next piece. Blocks are read in place while kReadable bytes are left;
// the last few bytes are copied into a buffer with room after them, so that the same loop reads
// them.
template <class Step, class Out>
const char* run(const char* begin, const char* const end, Step& step, Staging<Out>& out) {
    const char* at = begin;
    if (static_cast<std::size_t>(end - at) >= kReadable)
        at = run_blocks(at, end - kReadable + 1, end, step, out);
    if (at == end || static_cast<std::size_t>(end - at) >= kReadable) return at;
    // Fewer than kReadable bytes: blocks that start within them.
    std::array<char, kReadable + kReadable> tail{};
    const auto size = static_cast<std::size_t>(end - at);
    std::memcpy(tail.data(), at, size);
    const char* const tail_end = tail.data() + size;
    const char* const stopped = run_blocks(tail.data(), tail_end, tail_end, step, out);
    return at + (stopped - tail.data());
}

// The bytes at the end of one piece that only the next piece can decide (the start of a
// character cut in two, the start of "]]>" or "<?"), carried over to it.
class Held {
public:
    // Serialises `piece` after the held bytes with `serialise(begin, end)`, which returns where
    // it stopped (run() above); holds what it leaves.
    template <class Serialise>
    void feed(std::string_view piece, Serialise&& serialise) {
        const char* begin = piece.data();
        const char* const end = begin + piece.size();
        if (size_ > 0) {
            // The held bytes and the first few of this piece decide them, unless the piece is
            // shorter than that; what was decided beyond the held bytes is decided for good.
            std::array<char, 8> joined{};
            const std::size_t take = std::min(piece.size(), joined.size() - size_);
            std::memcpy(joined.data(), bytes_.data(), size_);
            std::memcpy(joined.data() + size_, begin, take);
            const char* const joined_end = joined.data() + size_ + take;
            const auto used =
                static_cast<std::size_t>(serialise(joined.data(), joined_end) - joined.data());
            if (used < size_) {
                hold(joined.data() + used, joined_end);
                return;
            }
            begin += used - size_;
            size_ = 0;
        }
        hold(serialise(begin, end), end);
    }

    [[nodiscard]] std::string_view bytes() const { return {bytes_.data(), size_}; }
    void clear() { size_ = 0; }

private:
    void hold(const char* begin, const char* end) {
        size_ = static_cast<std::size_t>(end - begin);
        std::memcpy(bytes_.data(), begin, size_);
    }

    // A character's first bytes, or "]]": at most three.
    std::array<char, 8> bytes_{};
    std::size_t size_ = 0;
};

}  // namespace harness::block_serialiser
