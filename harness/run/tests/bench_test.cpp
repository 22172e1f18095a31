/*
 * Checks benchmark statistics, throughput and iteration control against numbers that can be worked
 * out by hand. Samples go straight into the summarize functions, throughput_of gets a summary with
 * nothing but its median filled in, and Bencher is driven through iter in both modes.
 */
#include "harness/run/bench.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace harness {
namespace {

TEST(Summarize, ComputesEveryStatistic) {
    const BenchSummary s = summarize({5, 1, 4, 2, 3});
    EXPECT_DOUBLE_EQ(s.sum, 15);
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 5);
    EXPECT_DOUBLE_EQ(s.mean, 3);
    EXPECT_DOUBLE_EQ(s.median, 3);
    // Sample variance: the squared distances from the mean 3 add up to 10, and 10 / (5 - 1) = 2.5.
    EXPECT_DOUBLE_EQ(s.var, 2.5);
    EXPECT_DOUBLE_EQ(s.std_dev, 1.5811388300841898);
    EXPECT_DOUBLE_EQ(s.std_dev_pct, 52.70462766947299);
    // The distances from the median are 2, 2, 1, 1, 0, whose median 1 is scaled by 1.4826; as a
    // share of the median 3 that is 49.42 percent.
    EXPECT_DOUBLE_EQ(s.median_abs_dev, 1.4826);
    EXPECT_DOUBLE_EQ(s.median_abs_dev_pct, 49.42);
    EXPECT_DOUBLE_EQ(s.quartile1, 2);
    EXPECT_DOUBLE_EQ(s.quartile2, 3);
    EXPECT_DOUBLE_EQ(s.quartile3, 4);
    EXPECT_DOUBLE_EQ(s.iqr, 2);
    // Interpolated percentiles for an even count.
    EXPECT_DOUBLE_EQ(summarize({1, 2, 3, 4}).median, 2.5);
}

TEST(Summarize, SingleZeroSampleHasNoNotANumber) {
    const BenchSummary s = summarize({0.0});
    // Mean and median are both 0 here, so the percentage fields must avoid dividing by them.
    EXPECT_EQ(s, BenchSummary{});
}

TEST(Summarize, WinsorizingClampsTheOutermostFivePercent) {
    std::vector<double> samples;
    for (int i = 1; i <= 100; ++i) samples.push_back(i);
    samples.back() = 1e9;  // one wild outlier
    const BenchSummary s = summarize_winsorized(samples);
    // The 5th percentile lies at rank 0.05 * 99 = 4.95, between the samples 5 and 6, which gives
    // 5.95. The upper bound is 95.05 in the same way, so the outlier is pulled down to it.
    EXPECT_DOUBLE_EQ(s.min, 5.95);
    EXPECT_LT(s.max, 100.0);
    EXPECT_DOUBLE_EQ(s.median, 50.5);
}

TEST(Throughput, BytesPerIterationOverWholeNanoseconds) {
    BenchSummary s;
    s.median = 512.9;
    // The median is cut to 512 whole nanoseconds, and 1024 * 1000 / 512 = 2000.
    EXPECT_EQ(throughput_of(s, 1024), 2000U);
    s.median = 0.3;
    // A median below one nanosecond counts as 1, which keeps the divisor from being zero.
    EXPECT_EQ(throughput_of(s, 7), 7000U);
    EXPECT_EQ(throughput_of(s, 0), 0U);
}

TEST(Bencher, SingleModeRunsOnceAndAutomaticModeMeasures) {
    int runs = 0;
    Bencher single(Bencher::Mode::Single);
    single.iter([&runs] { return ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(single.summary().has_value());

    Bencher automatic(Bencher::Mode::Automatic);
    EXPECT_FALSE(automatic.summary().has_value());
    automatic.set_bytes(64);
    int calls = 0;
    automatic.iter([&calls] { ++calls; });
    ASSERT_TRUE(automatic.summary().has_value());
    EXPECT_GT(calls, 50);
    EXPECT_LE(automatic.summary()->min, automatic.summary()->median);
    EXPECT_LE(automatic.summary()->median, automatic.summary()->max);
    EXPECT_EQ(automatic.bytes(), 64U);
}

}  // namespace
}  // namespace harness
