// The measurement object handed to a benchmark's callable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "harness/core/outcome.hpp"

namespace harness {

// The statistics of a set of samples (at least one). Percentages of a zero mean or median are 0.
[[nodiscard]] BenchSummary summarize(std::vector<double> samples);

// Clamps the lowest and highest 5% of the samples to the 5th and 95th percentiles, then
// summarizes them.
[[nodiscard]] BenchSummary summarize_winsorized(std::vector<double> samples);

// Throughput in MB/s: bytes per iteration × 1000 / max(median in whole nanoseconds, 1).
[[nodiscard]] std::uint64_t throughput_of(const BenchSummary& summary, std::uint64_t bytes);

// Keeps the compiler from dropping a computation whose result is otherwise unused.
template <class T>
inline void keep_value(T&& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

// A benchmark's callable calls iter() with the closure to measure. In single mode (a benchmark
// run as a plain test) the closure runs once; in automatic mode it is timed repeatedly and the
// statistics of its time per iteration become the benchmark's summary.
class Bencher {
public:
    enum class Mode { Single, Automatic };

    explicit Bencher(Mode mode) : mode_(mode) {}

    // Called by the benchmark body, any number of times; the last measurement counts.
    template <class F>
    void iter(F&& closure) {
        if (mode_ == Mode::Single) {
            run_once(closure);
            return;
        }
        measure([&closure](std::uint64_t iterations) {
            // A copy of the closure whose address never escapes: what it captures can stay in
            // registers through the loop, even when the measured code clobbers memory (as a
            // barrier that keeps a result alive does), so only the measured code is timed.
            if constexpr (std::is_copy_constructible_v<std::decay_t<F>>) {
                std::decay_t<F> body(closure);
                const auto start = std::chrono::steady_clock::now();
                for (std::uint64_t i = 0; i < iterations; ++i) run_once(body);
                return std::chrono::steady_clock::now() - start;
            } else {
                const auto start = std::chrono::steady_clock::now();
                for (std::uint64_t i = 0; i < iterations; ++i) run_once(closure);
                return std::chrono::steady_clock::now() - start;
            }
        });
    }

    // Declares how many bytes one iteration processes (for the throughput figure).
    void set_bytes(std::uint64_t bytes) { bytes_ = bytes; }
    [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

    // The statistics of the last automatic measurement; none when the body never asked for one
    // (or in single mode).
    [[nodiscard]] const std::optional<BenchSummary>& summary() const { return summary_; }

private:
    template <class F>
    static void run_once(F& closure) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            closure();
        } else {
            keep_value(closure());
        }
    }

    // Runs `timed_batch(k)` (which runs k iterations and returns the time taken): a warm-up,
    // batches sized to a few milliseconds, a fixed number of samples; outliers are winsorized.
    // Half a second of samples in all, as long as other benchmark tools measure: a busy or
    // frequency-scaling machine then moves the median little from one run to the next.
    template <class Batch>
    void measure(Batch timed_batch) {
        std::uint64_t iterations = 1;
        // Warm-up and calibration: double the batch until it takes the batch target.
        while (true) {
            const auto elapsed = timed_batch(iterations);
            if (elapsed >= kBatchTarget || iterations >= kMaxBatch) break;
            iterations *= 2;
        }
        std::vector<double> samples;
        samples.reserve(kSamples);
        for (std::size_t i = 0; i < kSamples; ++i) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::nanoseconds>(timed_batch(iterations));
            samples.push_back(static_cast<double>(elapsed.count()) /
                              static_cast<double>(iterations));
        }
        summary_ = summarize_winsorized(std::move(samples));
    }

    static constexpr std::chrono::milliseconds kBatchTarget{5};
    static constexpr std::uint64_t kMaxBatch = std::uint64_t{1} << 30;
    static constexpr std::size_t kSamples = 100;

    Mode mode_;
    std::uint64_t bytes_ = 0;
    std::optional<BenchSummary> summary_;
};

}  // namespace harness
