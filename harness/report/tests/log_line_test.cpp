#include "harness/report/log_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace harness {
namespace {

TestCase named(std::string name) {
    TestCase test;
    test.name = std::move(name);
    return test;
}

TEST(LogLine, OneLinePerOutcome) {
    TestCase reasoned = named("r");
    reasoned.ignore_reason = "no card";
    BenchSummary summary;
    summary.median = 1234;
    summary.min = 1200;
    summary.max = 1256;
    const struct {
        TestCase test;
        TestOutcome outcome;
        std::optional<std::chrono::nanoseconds> duration;
        std::string expected;
    } cases[] = {
        {named("t"), TestOutcome::passed(), std::nullopt, "ok t\n"},
        {named("t"), TestOutcome::passed(), std::chrono::milliseconds(1500), "ok t <1.500s>\n"},
        {named("t"), TestOutcome::failed(), std::chrono::nanoseconds(999'600'000),
         "failed t <1.000s>\n"},
        {named("t"), TestOutcome::failed_with("two\nlines"), std::nullopt,
         "failed: two\nlines t\n"},
        {reasoned, TestOutcome::ignored(), std::nullopt, "ignored: no card r\n"},
        {named("t"), TestOutcome::ignored(), std::nullopt, "ignored t\n"},
        {named("t"), TestOutcome::time_limit_exceeded(), std::chrono::seconds(2),
         "failed (time limit exceeded) t <2.000s>\n"},
        {named("b"), TestOutcome::measured(summary, 0), std::nullopt,
         "      1,234.00 ns/iter (+/- 56.00) b\n"},
        {named("b"), TestOutcome::measured(summary, 829), std::nullopt,
         "      1,234.00 ns/iter (+/- 56.00) = 829 MB/s b\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_line(c.test, c.outcome, c.duration), c.expected);
}

TEST(LogLine, OneLinePerListedTest) {
    EXPECT_EQ(listing_log_line("test", named("a::b")), "test a::b\n");
    EXPECT_EQ(listing_log_line("benchmark", named("copy")), "benchmark copy\n");
}

}  // namespace
}  // namespace harness
