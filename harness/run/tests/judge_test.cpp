/*
 * Checks how a test's result, its expected failure and its running time combine into one outcome,
 * and how texts are quoted in the messages. Two tables feed judge_outcome: the first leaves out
 * time limits and compares whole outcomes with their exact messages, the second adds limits and
 * durations and compares only the kind. The last table covers quoted_text, whose escapes also show
 * in the mismatch messages of the first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "harness/run/judge.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The fixed position 5:4 shows up in the did-not-fail messages. An empty source_path makes the
// message leave the location out altogether.
TestCase test_expecting(ExpectedFailure expected, std::string source_path = "tests/x.cpp") {
    TestCase test;
    test.name = "t";
    test.source_path = std::move(source_path);
    test.first_line = 5;
    test.first_column = 4;
    test.expected_failure = std::move(expected);
    return test;
}

// One row of the failure table. An empty failure means that the test body succeeded, and the label
// is printed when the row does not match.
struct JudgeCase {
    const char* label;
    TestCase test;
    std::optional<FailureValue> failure;
    TestOutcome expected;
};

TEST(JudgeOutcome, ExpectedFailureTableWithItsThreeTexts) {
    const auto text = [](std::string message) { return FailureValue::of_text(std::move(message)); };
    const ExpectedFailure needle = ExpectedFailure::containing("needle");
    // The rows go from no expectation, through any failure, to a required substring. A non-text
    // failure satisfies "any failure" but cannot satisfy a substring, so it gets a message that
    // names its type instead of its text. In the escaping row the raw tab before "here" must come
    // out as a backslash and a t, and each quote with a backslash before it.
    const std::vector<JudgeCase> cases = {
        {"success", test_expecting({}), std::nullopt, TestOutcome::passed()},
        {"failure", test_expecting({}), text("x"), TestOutcome::failed()},
        {"non-text failure", test_expecting({}), FailureValue::of_type("int"),
         TestOutcome::failed()},
        {"any failure, failed", test_expecting(ExpectedFailure::any_failure()), text("x"),
         TestOutcome::passed()},
        {"any failure, non-text", test_expecting(ExpectedFailure::any_failure()),
         FailureValue::of_type("int"), TestOutcome::passed()},
        {"any failure, succeeded", test_expecting(ExpectedFailure::any_failure()), std::nullopt,
         TestOutcome::failed_with("test did not fail as expected at tests/x.cpp:5:4")},
        {"did-not-fail without a source path", test_expecting(ExpectedFailure::any_failure(), ""),
         std::nullopt, TestOutcome::failed_with("test did not fail as expected")},
        {"containing, succeeded", test_expecting(needle), std::nullopt,
         TestOutcome::failed_with("test did not fail as expected at tests/x.cpp:5:4")},
        {"containing, found", test_expecting(needle), text("found the needle in the hay"),
         TestOutcome::passed()},
        {"containing, empty text is in every text", test_expecting(ExpectedFailure::containing("")),
         text(""), TestOutcome::passed()},
        {"containing, case matters", test_expecting(needle), text("NEEDLE"),
         TestOutcome::failed_with("failure message did not contain the expected string\n"
                                  "    failure message: \"NEEDLE\"\n"
                                  " expected substring: \"needle\"")},
        {"containing, mismatch escapes both texts",
         test_expecting(ExpectedFailure::containing("a\"\\b")), text("only \"hay\"\there"),
         TestOutcome::failed_with("failure message did not contain the expected string\n"
                                  "    failure message: \"only \\\"hay\\\"\\there\"\n"
                                  " expected substring: \"a\\\"\\\\b\"")},
        {"containing, non-text value", test_expecting(needle), FailureValue::of_type("int"),
         TestOutcome::failed_with("expected a failure with a text value,\n"
                                  " found non-string value: `int`\n"
                                  "     expected substring: \"needle\"")},
    };
    for (const JudgeCase& c : cases)
        EXPECT_EQ(judge_outcome(c.test, c.failure, std::nullopt, std::nullopt), c.expected)
            << c.label;
}

// One row of the time table. An empty duration means that no time was measured, which cannot count
// as over the limit even when enforce is set.
struct TimeCase {
    const char* label;
    TestKind kind;
    ExpectedFailure expected_failure;
    std::optional<FailureValue> failure;
    bool enforce;
    std::optional<std::chrono::nanoseconds> duration;
    TestOutcome::Kind outcome;
};

// The limit is inclusive: an integration test fails at exactly 1 s and passes at 999,999,999 ns.
// Time is looked at after the result, so an expected failure first becomes a pass and then, at 5
// s, a time failure, while a test that has already failed keeps its own kind.
TEST(JudgeOutcome, TimeLimitOnlyTurnsPassesIntoFailures) {
    using Kind = TestOutcome::Kind;
    const auto text = FailureValue::of_text("x");
    const std::vector<TimeCase> cases = {
        {"at critical", TestKind::Integration, {}, std::nullopt, true, 1s, Kind::TimeLimitExceeded},
        {"just below", TestKind::Integration, {}, std::nullopt, true, 999'999'999ns, Kind::Passed},
        {"unit critical", TestKind::Unit, {}, std::nullopt, true, 100ms, Kind::TimeLimitExceeded},
        {"documentation",
         TestKind::Documentation,
         {},
         std::nullopt,
         true,
         1s,
         Kind::TimeLimitExceeded},
        {"not enforced", TestKind::Integration, {}, std::nullopt, false, 5s, Kind::Passed},
        {"no duration", TestKind::Integration, {}, std::nullopt, true, std::nullopt, Kind::Passed},
        {"failure stays failed", TestKind::Integration, {}, text, true, 5s, Kind::Failed},
        {"did-not-fail stays", TestKind::Integration, ExpectedFailure::any_failure(), std::nullopt,
         true, 5s, Kind::FailedWithMessage},
        {"expected failure over time", TestKind::Integration, ExpectedFailure::any_failure(), text,
         true, 5s, Kind::TimeLimitExceeded},
        {"unspecified below 120 s",
         TestKind::Unspecified,
         {},
         std::nullopt,
         true,
         119s,
         Kind::Passed},
        {"unspecified at 120 s",
         TestKind::Unspecified,
         {},
         std::nullopt,
         true,
         120s,
         Kind::TimeLimitExceeded},
    };
    for (const TimeCase& c : cases) {
        TestCase test = test_expecting(c.expected_failure);
        test.kind = c.kind;
        // Only enforce is set, so the thresholds in the table are the defaults of TimeLimits: 100
        // ms for unit tests, 1 s for integration and documentation tests. Changing a default means
        // changing the rows.
        TimeLimits limits;
        limits.enforce = c.enforce;
        EXPECT_EQ(judge_outcome(test, c.failure, limits, c.duration).kind, c.outcome) << c.label;
    }
    // Without time limits nothing is ever over time.
    EXPECT_EQ(judge_outcome(test_expecting({}), std::nullopt, std::nullopt, 1h).kind, Kind::Passed);
}

TEST(QuotedText, EscapesControlsAndKeepsPrintableText) {
    // The zero byte is appended as a separate character, since a string built from a plain literal
    // would end at it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"plain é ü", "\"plain é ü\""},
        {"\"\\\t\r\n"s + '\0', "\"\\\"\\\\\\t\\r\\n\\0\""},
        {"\x1b[1m\x7f", "\"\\u{1b}[1m\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},
        {"bad \xff byte", "\"bad \\u{fffd} byte\""},
        {"'single'", "\"'single'\""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(quoted_text(input), expected) << input;
}

}  // namespace
}  // namespace harness
