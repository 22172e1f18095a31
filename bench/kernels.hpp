// The work that both the harness's --bench and Google Benchmark measure. Each kernel keeps its
// own result alive with an empty asm statement, so that both frameworks time exactly the same
// instructions whatever each one does to stop the optimiser.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace bench_kernels {

inline constexpr std::size_t kCopyBytes = 1024;

// Both programs declare their blocks alignas(64): where a 1 KiB copy starts within a cache line
// changes its speed by more than the frameworks differ.
using CopyBlock = std::array<char, kCopyBytes>;

// One 1 KiB memcpy; the barrier makes the copied bytes count as read. Never inlined, in either
// program: inlined into the surrounding loop, the compiler chose a different copy (rep movsq
// in one program, the C library's memcpy in the other) and the two timed different code.
[[gnu::noinline]] inline void copy_1k(CopyBlock& to, const CopyBlock& from) {
    std::memcpy(to.data(), from.data(), to.size());
    asm volatile("" : : "r"(to.data()) : "memory");
}

// A short chain of dependent multiply-adds (64 steps of a linear congruential generator) from
// a start value the compiler cannot see, so nothing folds away. Not inlined either, for the
// same reason.
[[gnu::noinline]] inline void arithmetic_loop() {
    std::uint64_t value = 1;
    asm volatile("" : "+r"(value));
    for (unsigned step = 0; step < 64; ++step)
        value = value * 6364136223846793005ULL + 1442695040888963407ULL;
    asm volatile("" : : "r"(value));
}

}  // namespace bench_kernels
