// The bytes a test printed while its output was captured.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Captured bytes, kept in chunks that are filled in turn and never moved or copied once
// written: growing costs one allocation per chunk and no copy of what is already there, and the
// whole record moves from the worker to the report by handing over the chunk list. Chunks grow
// with the output (so a short output costs one small allocation) up to a fixed size (so the
// unused tail of the last chunk stays small next to a large output).
//
// Not synchronised: the test's shared context guards appends from several threads.
class CapturedOutput {
public:
    CapturedOutput() = default;
    // Tests and short texts: one chunk holding `bytes`.
    explicit CapturedOutput(std::string_view bytes) { append(bytes); }

    CapturedOutput(CapturedOutput&&) noexcept = default;
    CapturedOutput& operator=(CapturedOutput&&) noexcept = default;
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() = default;

    // Appends a copy of `bytes`. May throw std::bad_alloc, leaving what was there before.
    void append(std::string_view bytes);

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // The chunks' bytes, in order; none of them is empty.
    [[nodiscard]] std::vector<std::string_view> pieces() const;

    // Calls `visit(std::string_view)` for each chunk in order.
    template <class Visit>
    void for_each_piece(Visit&& visit) const {
        for (const Chunk& chunk : chunks_) visit(std::string_view(chunk.bytes.get(), chunk.used));
    }

    // Hands the first chunk to `consume(std::string_view)` and then frees it, chunk after chunk,
    // so that a writer that transforms the output (escaping it, say) never holds the whole of
    // both. The output is empty afterwards, also when `consume` throws.
    template <class Consume>
    void consume_pieces(Consume&& consume) {
        struct Clear {
            CapturedOutput& output;
            ~Clear() { output.clear(); }
        } clear_at_end{*this};
        for (Chunk& chunk : chunks_) {
            consume(std::string_view(chunk.bytes.get(), chunk.used));
            size_ -= chunk.used;
            chunk = Chunk{};
        }
    }

    void clear() noexcept {
        chunks_.clear();
        size_ = 0;
    }

    // The bytes as one string (tests, and short outputs).
    [[nodiscard]] std::string str() const;

    friend bool operator==(const CapturedOutput& output, std::string_view bytes);

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };

    std::vector<Chunk> chunks_;
    std::size_t size_ = 0;
};

}  // namespace harness
