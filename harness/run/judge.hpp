// Judging a test's outcome: its body's failure against what the test expects, its duration
// against the time limits, and the end of the thread it ran on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "harness/cli/options.hpp"
#include "harness/core/finished_test.hpp"
#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"
#include "harness/process/failure.hpp"

namespace harness {

// The text a Passed test gets whose worker failed after sending its result.
inline constexpr std::string_view kFailedAfterSuccess = "failed after reporting success";

// The text a test gets whose thread was ended before its body returned (pthread_exit, or a
// cancellation), which no check or exception reports.
inline constexpr std::string_view kThreadEndedEarly =
    "the test's thread was ended (pthread_exit or a cancellation) before the test returned";

// Decides a test's outcome from its body's failure (none: success), its expected failure and,
// when the run has time limits, its duration. No side effects; the clock is not read here.
[[nodiscard]] TestOutcome judge_outcome(const TestCase& test,
                                        const std::optional<FailureValue>& failure,
                                        const std::optional<TimeLimits>& time_limits,
                                        std::optional<std::chrono::nanoseconds> duration);

// The rule the run loop applies once it has joined a test's worker: a Passed outcome becomes
// FailedWithMessage(kFailedAfterSuccess) when the worker did not end normally.
void judge_worker_end(bool ended_normally, FinishedTest& result);

// Writes a text as a double-quoted string with \" \\ \t \r \n \0 escapes and \u{hex} for other
// non-printable characters; invalid UTF-8 shows as \u{fffd}.
[[nodiscard]] std::string quoted_text(std::string_view text);

}  // namespace harness
