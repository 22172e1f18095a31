// The verdict on one test, and the statistics of a measured benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace harness {

// Statistics over a benchmark's per-iteration times, in nanoseconds.
struct BenchSummary {
    double sum = 0;
    double min = 0;
    double max = 0;
    double mean = 0;
    double median = 0;
    double var = 0;
    double std_dev = 0;
    double std_dev_pct = 0;
    double median_abs_dev = 0;
    double median_abs_dev_pct = 0;
    double quartile1 = 0;
    double quartile2 = 0;
    double quartile3 = 0;
    double iqr = 0;

    friend bool operator==(const BenchSummary&, const BenchSummary&) = default;
};

struct TestOutcome {
    enum class Kind { Passed, Failed, FailedWithMessage, Ignored, Measured, TimeLimitExceeded };

    Kind kind = Kind::Passed;
    std::string message;           // FailedWithMessage only
    BenchSummary summary;          // Measured only
    std::uint64_t throughput = 0;  // Measured only: MB/s, 0 for none

    static TestOutcome passed() { return {}; }
    static TestOutcome failed() { return {Kind::Failed, {}, {}, 0}; }
    static TestOutcome failed_with(std::string text) {
        return {Kind::FailedWithMessage, std::move(text), {}, 0};
    }
    static TestOutcome ignored() { return {Kind::Ignored, {}, {}, 0}; }
    static TestOutcome measured(const BenchSummary& summary, std::uint64_t throughput) {
        return {Kind::Measured, {}, summary, throughput};
    }
    static TestOutcome time_limit_exceeded() { return {Kind::TimeLimitExceeded, {}, {}, 0}; }

    // Failed, FailedWithMessage and TimeLimitExceeded count as failures everywhere.
    [[nodiscard]] bool is_failure() const {
        return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
               kind == Kind::TimeLimitExceeded;
    }
    friend bool operator==(const TestOutcome&, const TestOutcome&) = default;
};

// A duration in seconds as reports print it: whole seconds plus nanoseconds / 10^9.
[[nodiscard]] inline double to_seconds(std::chrono::nanoseconds duration) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanos = (duration - whole).count();
    return static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9;
}

}  // namespace harness
