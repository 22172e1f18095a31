/*
 * Turns a benchmark's per-iteration times into summary statistics and a throughput figure. Samples
 * are sorted first, because every percentile, including the median and quartiles, is read by
 * position from an ascending list. The winsorized variant only pulls in the extremes and then
 * hands over to the plain summary, so both share one set of formulas. Throughput is derived from
 * the finished summary's median.
 */
#include "harness/run/bench.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace harness {
namespace {

// The percentile of sorted samples, interpolating linearly between neighbouring ranks.
double percentile_of_sorted(const std::vector<double>& sorted, double percent) {
    if (sorted.size() == 1) return sorted.front();
    // Needs a non-empty, ascending list, since the size minus one would wrap at zero. For 100
    // samples and 95 percent the rank is 94.05, giving the value at index 94 plus 0.05 of the gap
    // to index 95.
    const double rank = percent / 100.0 * static_cast<double>(sorted.size() - 1);
    const double lower = std::floor(rank);
    const auto index = static_cast<std::size_t>(lower);
    if (index + 1 >= sorted.size()) return sorted.back();
    const double fraction = rank - lower;
    return sorted[index] + (sorted[index + 1] - sorted[index]) * fraction;
}

double percent_of(double part, double whole) {
    return whole == 0.0 ? 0.0 : 100.0 * part / whole;
}

}  // namespace

BenchSummary summarize(std::vector<double> samples) {
    BenchSummary summary;
    if (samples.empty()) return summary;
    std::sort(samples.begin(), samples.end());
    const auto count = static_cast<double>(samples.size());
    for (const double sample : samples) summary.sum += sample;
    summary.min = samples.front();
    summary.max = samples.back();
    summary.mean = summary.sum / count;
    summary.median = percentile_of_sorted(samples, 50);
    if (samples.size() > 1) {
        double squares = 0;
        for (const double sample : samples)
            squares += (sample - summary.mean) * (sample - summary.mean);
        // Dividing by count - 1 gives the sample variance; a single sample skips this, avoiding a
        // division by zero.
        summary.var = squares / (count - 1);
    }
    summary.std_dev = std::sqrt(summary.var);
    summary.std_dev_pct = percent_of(summary.std_dev, summary.mean);
    std::vector<double> deviations;
    deviations.reserve(samples.size());
    for (const double sample : samples) deviations.push_back(std::fabs(sample - summary.median));
    std::sort(deviations.begin(), deviations.end());
    // Scaled so that it estimates the standard deviation of normally distributed samples.
    summary.median_abs_dev = percentile_of_sorted(deviations, 50) * 1.4826;
    summary.median_abs_dev_pct = percent_of(summary.median_abs_dev, summary.median);
    summary.quartile1 = percentile_of_sorted(samples, 25);
    summary.quartile2 = summary.median;
    summary.quartile3 = percentile_of_sorted(samples, 75);
    summary.iqr = summary.quartile3 - summary.quartile1;
    return summary;
}

BenchSummary summarize_winsorized(std::vector<double> samples) {
    if (samples.empty()) return summarize(std::move(samples));
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const double low = percentile_of_sorted(sorted, 5);
    const double high = percentile_of_sorted(sorted, 95);
    // Clamping rather than dropping keeps the sample count, and so the variance divisor,
    // unchanged.
    for (double& sample : samples) sample = std::clamp(sample, low, high);
    return summarize(std::move(samples));
}

std::uint64_t throughput_of(const BenchSummary& summary, std::uint64_t bytes) {
    const double median = summary.median;
    std::uint64_t nanos = 1;
    // This bound is the largest double below 2^64; converting anything from 2^64 up would be
    // undefined, so the value saturates.
    if (median >= 18446744073709549568.0)
        nanos = UINT64_MAX;
    else if (median >= 1.0)
        nanos = static_cast<std::uint64_t>(median);
    return bytes * 1000 / nanos;
}

}  // namespace harness
