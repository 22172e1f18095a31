/*
 * Checks the exact text benchmark figures are printed as, first group_thousands on single numbers,
 * then format_bench_figures on a whole summary. Tables pair inputs with complete expected strings,
 * so commas, padding and rounding are all pinned together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "harness/report/report.hpp"

namespace harness {
namespace {

// For 1999.999 the split into 1 and 999.999 comes first; rounding the remainder to two decimals
// then gives 1000.00 behind the comma.
TEST(GroupThousands, GroupsAreChosenBeforeTheLastOneIsRounded) {
    struct Case {
        double nanoseconds;
        std::string expected;
    };
    const Case cases[] = {
        {0, "0.00"},
        {0.25, "0.25"},
        {56, "56.00"},
        {999.994, "999.99"},
        {1000, "1,000.00"},
        {1234, "1,234.00"},
        {1234567.891, "1,234,567.89"},
        {1000000.5, "1,000,000.50"},
        {999.999, "1000.00"},
        {1999.999, "1,1000.00"},
        {1000000000, "1,000,000,000.00"},
        {1002003004.5, "1,002,003,004.50"},
        // The top group is not limited to three digits.
        {123456789012.5, "123,456,789,012.50"},
        // Past the 64-bit integer range the groups still come out without overflow.
        {1e20, "100000000000,000,000,000.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(group_thousands(c.nanoseconds), c.expected);
}

TEST(GroupThousands, ValuesWithoutGroupsPrintAsThemselves) {
    EXPECT_EQ(group_thousands(-5), "-5.00");
    EXPECT_EQ(group_thousands(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(group_thousands(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// Sets only the three figures the expected strings depend on; other fields keep whatever
// BenchSummary's own initialisation gives them.
BenchSummary summary_of(double median, double min, double max) {
    BenchSummary summary;
    summary.median = median;
    summary.min = min;
    summary.max = max;
    return summary;
}

TEST(FormatBenchFigures, MedianRightAlignedSpreadFromExtremesThroughputWhenKnown) {
    struct Case {
        BenchSummary summary;
        std::uint64_t throughput;
        std::string expected;
    };
    // The median is padded to 14 characters, the spread is max minus min (1256 - 1200 = 56.00),
    // and a throughput of 0 drops the MB/s part.
    const Case cases[] = {
        {summary_of(1234, 1200, 1256), 0, "      1,234.00 ns/iter (+/- 56.00)"},
        {summary_of(56, 50, 50), 0, "         56.00 ns/iter (+/- 0.00)"},
        {summary_of(1234, 1000, 2234.5), 1024, "      1,234.00 ns/iter (+/- 1,234.50) = 1024 MB/s"},
        // Exactly 14 characters, then longer: never cut.
        {summary_of(12345678901.25, 0, 0), 0, "12,345,678,901.25 ns/iter (+/- 0.00)"},
        {summary_of(1234567891.25, 0, 0), 0, "1,234,567,891.25 ns/iter (+/- 0.00)"},
        {summary_of(123456789.25, 0, 0), 0, "123,456,789.25 ns/iter (+/- 0.00)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_bench_figures(c.summary, c.throughput), c.expected);
}

}  // namespace
}  // namespace harness
