#include "harness/core/captured_output.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// An append fails only when memory runs out, and whether a chunk comes from the allocator is
// what the mapping threshold decides: so this test program replaces the global allocation
// functions with ones that can watch a thread's requests (the largest one) and fail one of them
// on demand. They serve the whole program, as the usual ones would while no watch is open.
namespace {

struct AllocationWatch {
    std::size_t largest = 0;
    long succeed_before_failure = -1;  // -1: none fails
};

thread_local AllocationWatch* open_watch = nullptr;

void* allocate(std::size_t size) {
    if (AllocationWatch* watch = open_watch) {
        if (watch->succeed_before_failure == 0) {
            watch->succeed_before_failure = -1;
            throw std::bad_alloc();
        }
        if (watch->succeed_before_failure > 0) --watch->succeed_before_failure;
        if (size > watch->largest) watch->largest = size;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace harness {
namespace {

// Watches this thread's allocations for a scope.
class WatchedAllocations {
public:
    explicit WatchedAllocations(long succeed_before_failure = -1) {
        watch_.succeed_before_failure = succeed_before_failure;
        open_watch = &watch_;
    }
    ~WatchedAllocations() { open_watch = nullptr; }
    WatchedAllocations(const WatchedAllocations&) = delete;
    WatchedAllocations& operator=(const WatchedAllocations&) = delete;

    [[nodiscard]] std::size_t largest() const { return watch_.largest; }

private:
    AllocationWatch watch_;
};

// Bytes in which a piece out of place or a byte lost shows: no short period, every byte value.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

std::vector<std::string_view> pieces_of(const CapturedOutput& output) {
    std::vector<std::string_view> pieces;
    output.for_each_piece([&pieces](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

// Whether the page holding `address` belongs to this process at all: mincore fails with
// ENOMEM for a page that is not mapped.
bool is_mapped(const char* address) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const char* start = address - reinterpret_cast<std::uintptr_t>(address) % page;
    unsigned char resident = 0;
    if (::mincore(const_cast<char*>(start), 1, &resident) == 0) return true;
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// One way of cutting the same bytes into appends: the size of each append in turn, the last
// one repeated until the bytes run out.
struct Chunking {
    const char* name;
    std::vector<std::size_t> steps;
};

CapturedOutput appended(std::string_view bytes, const Chunking& chunking) {
    CapturedOutput output;
    std::size_t step = 0;
    while (!bytes.empty()) {
        const std::size_t size =
            std::min(chunking.steps[std::min(step, chunking.steps.size() - 1)], bytes.size());
        output.append(bytes.substr(0, size));
        bytes.remove_prefix(size);
        ++step;
    }
    return output;
}

// Sizes that cut across the first chunk, the mapped ones and the largest ones, in many ways.
const std::vector<Chunking> chunkings = {
    {"whole", {std::size_t{4} * MiB}},
    {"bytes", {1}},
    {"255", {255}},
    {"256", {256}},
    {"257", {257}},
    {"4095", {4095}},
    {"64K-1", {64 * KiB - 1}},
    {"64K+1", {64 * KiB + 1}},
    {"1M-1", {MiB - 1}},
    {"1M+1", {MiB + 1}},
    {"small then large", {3, 250, 10, MiB + 7, 1}},
    {"large then small", {MiB + 13, 5, 300, 70 * KiB}},
};

TEST(CapturedOutput, KeepsEveryByteInOrderWhateverTheAppends) {
    for (const std::size_t total :
         {std::size_t{1}, std::size_t{256}, std::size_t{257}, 64 * KiB + 3, 2 * MiB + 70 * KiB}) {
        const std::string bytes = pattern(total);
        for (const Chunking& chunking : chunkings) {
            SCOPED_TRACE(std::string(chunking.name) + ", " + std::to_string(total) + " bytes");
            const CapturedOutput output = appended(bytes, chunking);
            EXPECT_EQ(output.size(), total);
            EXPECT_FALSE(output.empty());
            EXPECT_EQ(output.str(), bytes);
            std::string joined;
            for (const std::string_view piece : pieces_of(output)) {
                EXPECT_FALSE(piece.empty());
                joined += piece;
            }
            EXPECT_EQ(joined, bytes);
        }
    }
}

// The comparison walks the pieces; a difference right at a piece's edge, or a length off by one,
// must still show, however the bytes were cut.
TEST(CapturedOutput, ComparesEqualToItsBytesAcrossPieceEdges) {
    std::string bytes = pattern(MiB + 70 * KiB);
    for (const Chunking& chunking : chunkings) {
        SCOPED_TRACE(chunking.name);
        const CapturedOutput output = appended(bytes, chunking);
        EXPECT_TRUE(output == bytes);
        EXPECT_FALSE(output == std::string_view(bytes).substr(0, bytes.size() - 1));
        EXPECT_FALSE(output == bytes + '\0');
        EXPECT_FALSE(output == "");

        std::vector<std::size_t> edges;  // the first and last byte of every piece
        std::size_t offset = 0;
        for (const std::string_view piece : pieces_of(output)) {
            edges.push_back(offset);
            edges.push_back(offset + piece.size() - 1);
            offset += piece.size();
        }
        for (const std::size_t at : edges) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
            EXPECT_FALSE(output == bytes) << "byte " << at << " changed";
            bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        }
    }
    const CapturedOutput nothing;
    EXPECT_TRUE(nothing == "");
    EXPECT_FALSE(nothing == std::string_view("\0", 1));
    EXPECT_TRUE(nothing.empty());
    EXPECT_EQ(nothing.str(), "");
}

// A short output costs one piece, however many appends wrote it.
TEST(CapturedOutput, AShortOutputIsOnePiece) {
    const std::string bytes = pattern(256);
    for (const std::size_t step :
         {std::size_t{1}, std::size_t{7}, std::size_t{128}, std::size_t{256}}) {
        const CapturedOutput output = appended(bytes, {"", {step}});
        EXPECT_EQ(pieces_of(output).size(), 1u) << "appends of " << step;
    }
    EXPECT_EQ(pieces_of(CapturedOutput("a")).size(), 1u);
    EXPECT_TRUE(pieces_of(CapturedOutput()).empty());
    CapturedOutput empty_appends;
    empty_appends.append("");
    empty_appends.append({});
    EXPECT_TRUE(empty_appends.empty());
    EXPECT_TRUE(pieces_of(empty_appends).empty());
}

// From 64 KiB on, a chunk is mapped from the system instead of taken from the allocator, so
// that consuming the output gives its memory straight back, piece after piece. Below that size
// the allocator serves it.
TEST(CapturedOutput, ChunksFrom64KiBOnAreMappedAndGoBackWhenConsumed) {
    struct Case {
        std::size_t appended;  // in one append, into an empty output
        bool mapped;
    };
    const Case cases[] = {
        {64 * KiB - 1, false}, {64 * KiB, true},    {64 * KiB + 1, true},
        {MiB, true},           {3 * MiB + 1, true},  // pieces of 1 MiB, then one byte in a mapped
                                                     // chunk of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.appended) + " bytes");
        const std::string bytes = pattern(c.appended);
        CapturedOutput output;
        std::size_t largest_allocation = 0;
        {
            const WatchedAllocations watch;
            output.append(bytes);
            largest_allocation = watch.largest();
        }
        if (c.mapped)
            EXPECT_LT(largest_allocation, 256u) << "the chunk came from the allocator";
        else
            EXPECT_GE(largest_allocation, c.appended)
                << "the chunk did not come from the allocator";
        if (!c.mapped) continue;

        const std::vector<std::string_view> pieces = pieces_of(output);
        // Whether each piece was still mapped while the next one was consumed; no allocation
        // here, which could take the freed pages back.
        std::vector<bool> mapped_while_next(pieces.size(), true);
        std::size_t consumed = 0;
        std::string received;
        received.reserve(bytes.size());
        output.consume_pieces([&](std::string_view piece) {
            if (consumed > 0)
                mapped_while_next[consumed - 1] = is_mapped(pieces[consumed - 1].data());
            received.append(piece);
            ++consumed;
        });
        const bool last_mapped_after = is_mapped(pieces.back().data());
        EXPECT_EQ(received, bytes);
        EXPECT_TRUE(output.empty());
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            EXPECT_FALSE(mapped_while_next[i]) << "piece " << i;
        EXPECT_FALSE(last_mapped_after);
    }
}

TEST(CapturedOutput, ConsumingEmptiesTheOutputEvenWhenTheConsumerThrows) {
    const std::string bytes = pattern(3 * MiB);
    for (const std::size_t throw_at : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
        CapturedOutput output(bytes);
        const std::size_t pieces = pieces_of(output).size();
        ASSERT_GT(pieces, 2u);
        std::size_t calls = 0;
        std::string received;
        EXPECT_THROW(output.consume_pieces([&](std::string_view piece) {
            if (calls++ == throw_at) throw std::runtime_error("writer failed");
            received.append(piece);
        }),
                     std::runtime_error);
        EXPECT_EQ(calls, throw_at + 1);
        EXPECT_EQ(received, bytes.substr(0, received.size()));
        EXPECT_TRUE(output.empty());
        EXPECT_EQ(output.size(), 0u);
        EXPECT_TRUE(pieces_of(output).empty());
        output.append("after");
        EXPECT_EQ(output.str(), "after");
    }
}

// An append that cannot get memory part-way keeps the output whole: what it held is intact,
// its size counts exactly the bytes it holds (at most a leading part of the refused bytes), and
// it takes appends again as before.
TEST(CapturedOutput, AnAppendThatRunsOutOfMemoryLeavesAWholeOutput) {
    struct Case {
        const char* name;
        std::size_t held;      // appended before, in appends of at most 1000 bytes
        std::size_t appended;  // the append that fails
        long succeed_before_failure;
    };
    const Case cases[] = {
        {"empty, the first chunk fails", 0, 100, 0},
        {"the last chunk is full", 256, 100, 0},
        {"the last chunk has room, the chunk list cannot grow", 200, 100, 0},
        {"the last chunk has room, the new chunk fails", 200, 100, 1},
        {"several chunks, the last with room, the new chunk fails", 5000, 20000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = pattern(c.held);
        const std::string refused(c.appended, 'x');
        CapturedOutput output = appended(before, {"", {1000}});
        {
            const WatchedAllocations failing(c.succeed_before_failure);
            EXPECT_THROW(output.append(refused), std::bad_alloc);
        }
        const std::string held = output.str();
        EXPECT_EQ(output.size(), held.size());
        ASSERT_GE(held.size(), before.size());
        EXPECT_EQ(held.substr(0, before.size()), before);
        EXPECT_LT(held.size(), before.size() + refused.size());
        EXPECT_EQ(held.substr(before.size()), refused.substr(0, held.size() - before.size()));

        const std::string after = pattern(70 * KiB);
        output.append(after);
        EXPECT_TRUE(output == held + after);
    }
}

}  // namespace
}  // namespace harness
