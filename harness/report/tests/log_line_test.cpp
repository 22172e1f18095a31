/*
 * Checks the one-line log entries for finished and for listed tests: outcome first, then the
 * test's name, then the duration in angle brackets if there is one.
 */
#include "harness/report/log_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "harness/core/testing/test_cases.hpp"

namespace harness {
namespace {

using testing::make_test;

TEST(LogLine, OneLinePerOutcome) {
    // A reason set on the test itself is shown after "ignored:", even though the outcome carries
    // no text.
    TestCase reasoned = make_test("r");
    reasoned.ignore_reason = "no card";
    // The spread in the benchmark line is the maximum less the minimum: 1256 - 1200 gives 56.00.
    BenchSummary summary;
    summary.median = 1234;
    summary.min = 1200;
    summary.max = 1256;
    // Durations round to the nearest millisecond, so 999'600'000ns reads 1.000s. A failure message
    // is copied with its newline, which makes that entry span two lines. A throughput of 0 leaves
    // out the MB/s part.
    const struct {
        TestCase test;
        TestOutcome outcome;
        std::optional<std::chrono::nanoseconds> duration;
        std::string expected;
    } cases[] = {
        {make_test("t"), TestOutcome::passed(), std::nullopt, "ok t\n"},
        {make_test("t"), TestOutcome::passed(), std::chrono::milliseconds(1500), "ok t <1.500s>\n"},
        {make_test("t"), TestOutcome::failed(), std::chrono::nanoseconds(999'600'000),
         "failed t <1.000s>\n"},
        {make_test("t"), TestOutcome::failed_with("two\nlines"), std::nullopt,
         "failed: two\nlines t\n"},
        {reasoned, TestOutcome::ignored(), std::nullopt, "ignored: no card r\n"},
        {make_test("t"), TestOutcome::ignored(), std::nullopt, "ignored t\n"},
        {make_test("t"), TestOutcome::time_limit_exceeded(), std::chrono::seconds(2),
         "failed (time limit exceeded) t <2.000s>\n"},
        {make_test("b"), TestOutcome::measured(summary, 0), std::nullopt,
         "      1,234.00 ns/iter (+/- 56.00) b\n"},
        {make_test("b"), TestOutcome::measured(summary, 829), std::nullopt,
         "      1,234.00 ns/iter (+/- 56.00) = 829 MB/s b\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_line(c.test, c.outcome, c.duration), c.expected);
}

TEST(LogLine, OneLinePerListedTest) {
    EXPECT_EQ(listing_log_line("test", make_test("a::b")), "test a::b\n");
    EXPECT_EQ(listing_log_line("benchmark", make_test("copy")), "benchmark copy\n");
}

}  // namespace
}  // namespace harness
