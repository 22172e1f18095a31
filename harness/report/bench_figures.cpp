#include <cmath>
#include <cstdint>
#include <string>

#include "harness/report/console_pieces.hpp"
#include "harness/report/report.hpp"

namespace harness {
namespace {

// Every non-negative double below this converts to uint64_t without overflow.
constexpr double uint64_limit = 18446744073709551616.0;  // 2^64

// (integer part of v) / base in integer arithmetic, as decimal text; values past the integer
// range fall back to floating-point division so the conversion never overflows.
std::string group_digits(double v, std::uint64_t base) {
    if (v < uint64_limit) return std::to_string(static_cast<std::uint64_t>(v) / base);
    return format_fixed(std::floor(v / static_cast<double>(base)), 0);
}

std::string zero_filled(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

}  // namespace

std::string group_thousands(double nanoseconds) {
    // Only finite, non-negative values have groups; anything else prints as itself.
    if (!std::isfinite(nanoseconds) || nanoseconds < 0) return format_fixed(nanoseconds, 2);

    // The groups are chosen before the last one is rounded, so 999.999 prints as "1000.00".
    std::string text;
    bool started = false;
    double v = nanoseconds;
    for (const std::uint64_t base : {1'000'000'000ULL, 1'000'000ULL, 1'000ULL}) {
        if (started) {
            text += zero_filled(group_digits(v, base), 3) + ",";
        } else if (v / static_cast<double>(base) >= 1.0) {
            text += group_digits(v, base) + ",";
            started = true;
        }
        v = std::fmod(v, static_cast<double>(base));
    }
    const std::string units = format_fixed(v, 2);
    text += started ? zero_filled(units, 6) : units;
    return text;
}

std::string format_bench_figures(const BenchSummary& summary, std::uint64_t throughput) {
    constexpr std::size_t median_width = 14;
    std::string median = group_thousands(summary.median);
    if (median.size() < median_width) median.insert(0, median_width - median.size(), ' ');
    std::string text = median + " ns/iter (+/- " + group_thousands(summary.max - summary.min) + ")";
    if (throughput != 0) text += " = " + std::to_string(throughput) + " MB/s";
    return text;
}

}  // namespace harness
