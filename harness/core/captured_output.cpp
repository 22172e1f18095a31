#include "harness/core/captured_output.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace harness {
namespace {

// The first chunk holds a short output whole; later chunks double the total until they reach
// the largest size, beyond which a large output grows by that much at a time.
constexpr std::size_t kSmallestChunk = 256;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

// Chunks from this size on are mapped (see Chunk).
constexpr std::size_t kMappedChunk = std::size_t{64} << 10;

}  // namespace

CapturedOutput::Chunk::Chunk(std::size_t capacity) : capacity_(capacity) {
    if (capacity >= kMappedChunk) {
        // Populated at once: one call instead of a page fault per page as the chunk fills.
        void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(mapped);
        mapped_ = true;
    } else {
        data_ = new char[capacity];  // not value-initialised: written before it is read
    }
}

CapturedOutput::Chunk::Chunk(Chunk&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      used_(std::exchange(other.used_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(other.mapped_) {}

CapturedOutput::Chunk& CapturedOutput::Chunk::operator=(Chunk&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        used_ = std::exchange(other.used_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = other.mapped_;
    }
    return *this;
}

std::size_t CapturedOutput::Chunk::fill(std::string_view bytes) {
    const std::size_t take = std::min(bytes.size(), room());
    std::memcpy(data_ + used_, bytes.data(), take);
    used_ += take;
    return take;
}

void CapturedOutput::Chunk::release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        delete[] data_;
    data_ = nullptr;
    used_ = 0;
    capacity_ = 0;
}

void CapturedOutput::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (chunks_.empty() || chunks_.back().room() == 0) {
            const std::size_t capacity = std::max(std::clamp(size_, kSmallestChunk, kLargestChunk),
                                                  std::min(bytes.size(), kLargestChunk));
            chunks_.reserve(chunks_.size() + 1);
            chunks_.emplace_back(capacity);
        }
        const std::size_t taken = chunks_.back().fill(bytes);
        size_ += taken;
        bytes.remove_prefix(taken);
    }
}

std::string CapturedOutput::str() const {
    std::string bytes;
    bytes.reserve(size_);
    for_each_piece([&bytes](std::string_view piece) { bytes.append(piece); });
    return bytes;
}

bool operator==(const CapturedOutput& output, std::string_view bytes) {
    if (output.size() != bytes.size()) return false;
    bool equal = true;
    output.for_each_piece([&](std::string_view piece) {
        equal = equal && bytes.substr(0, piece.size()) == piece;
        bytes.remove_prefix(piece.size());
    });
    return equal;
}

}  // namespace harness
