#include "harness/core/captured_output.hpp"

#include <algorithm>
#include <cstring>

namespace harness {
namespace {

// The first chunk holds a short output whole; later chunks double the total until they reach
// the largest size, beyond which a large output grows by that much at a time.
constexpr std::size_t kSmallestChunk = 256;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

}  // namespace

void CapturedOutput::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (chunks_.empty() || chunks_.back().used == chunks_.back().capacity) {
            const std::size_t capacity = std::max(std::clamp(size_, kSmallestChunk, kLargestChunk),
                                                  std::min(bytes.size(), kLargestChunk));
            chunks_.reserve(chunks_.size() + 1);
            // Not value-initialised: the bytes are written before they are read.
            chunks_.push_back(Chunk{std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
        }
        Chunk& last = chunks_.back();
        const std::size_t take = std::min(bytes.size(), last.capacity - last.used);
        std::memcpy(last.bytes.get() + last.used, bytes.data(), take);
        last.used += take;
        size_ += take;
        bytes.remove_prefix(take);
    }
}

std::vector<std::string_view> CapturedOutput::pieces() const {
    std::vector<std::string_view> views;
    views.reserve(chunks_.size());
    for_each_piece([&views](std::string_view piece) { views.push_back(piece); });
    return views;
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
