// The counts and collected outputs of a run or a listing, which the report writers read.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/core/captured_output.hpp"
#include "harness/core/finished_test.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// A test and the output a report section shows for it: its captured bytes, then, for a test
// that failed with a text, "note: <text>".
struct CollectedOutput {
    std::shared_ptr<const TestCase> test;
    CapturedOutput output;
    std::optional<std::string> note;

    [[nodiscard]] bool empty() const { return output.empty() && !note; }
};

// Counts and collected outputs of one run. Owned and updated by the console driver through
// count_result; writers only read it.
struct RunTally {
    std::size_t total_planned = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out_count = 0;
    std::optional<std::chrono::nanoseconds> run_duration;
    std::vector<CollectedOutput> failure_outputs;
    std::vector<CollectedOutput> success_outputs;  // kept only when successes are shown
    std::vector<CollectedOutput> ignored_outputs;
    std::vector<CollectedOutput> over_time_outputs;
};

// Counts of one listing.
struct ListingTally {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Counts one result and keeps its output in the list of its outcome, in arrival order:
// failures (a FailedWithMessage text as the note), ignored tests, time-limit failures, and
// successes only when `keep_successes` (--show-output) asks for them. The bytes move in; if
// memory runs out the count stays right and the output is let go.
void count_result(RunTally& tally, FinishedTest&& result, bool keep_successes);

}  // namespace harness
