// The counts and collected outputs of a run or a listing, which the report writers read.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "harness/core/finished_test.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// A test and the output a report section shows for it.
struct CollectedOutput {
    TestCase test;
    std::string output;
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
// failures (a FailedWithMessage text appended as "note: <text>"), ignored tests, time-limit
// failures, and successes only when `keep_successes` (--show-output) asks for them.
void count_result(RunTally& tally, FinishedTest&& result, bool keep_successes);

}  // namespace harness
