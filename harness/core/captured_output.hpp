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

    // Appends a copy of `bytes`. May throw std::bad_alloc, leaving what was there before intact
    // and, where the last chunk had room, the part of `bytes` that fitted in it.
    void append(std::string_view bytes);

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }

    // Calls `visit(std::string_view)` for each chunk in order.
    template <class Visit>
    void for_each_piece(Visit&& visit) const {
        for (const Chunk& chunk : chunks_) visit(chunk.bytes());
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
            consume(chunk.bytes());
            size_ -= chunk.bytes().size();
            chunk.release();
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
    // Large chunks are mapped from the system rather than taken from the allocator: a chunk
    // written on a worker thread and freed on the main thread as a writer consumes it then goes
    // straight back to the system, instead of staying in the worker's arena where the writer's
    // own allocations cannot reuse it (which doubled the peak for a large output).
    class Chunk {
    public:
        explicit Chunk(std::size_t capacity);
        Chunk(Chunk&& other) noexcept;
        Chunk& operator=(Chunk&& other) noexcept;
        Chunk(const Chunk&) = delete;
        Chunk& operator=(const Chunk&) = delete;
        ~Chunk() { release(); }

        [[nodiscard]] std::string_view bytes() const { return {data_, used_}; }
        [[nodiscard]] std::size_t room() const { return capacity_ - used_; }
        // Copies as much of `bytes` as fits; returns how much that was.
        std::size_t fill(std::string_view bytes);
        void release() noexcept;

    private:
        char* data_ = nullptr;
        std::size_t used_ = 0;
        std::size_t capacity_ = 0;
        bool mapped_ = false;
    };

    std::vector<Chunk> chunks_;
    std::size_t size_ = 0;
};

}  // namespace harness
