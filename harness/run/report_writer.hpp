// The interface every report format implements, and the counts the writers read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/run/io_error.hpp"
#include "harness/run/outcome.hpp"
#include "harness/run/test_case.hpp"

namespace harness {

class LogFile;

using CollectedOutput = std::pair<TestCase, std::string>;

// Counts and collected outputs of one run. Owned and updated by the console driver; writers
// only read it.
struct RunTally {
    std::size_t total_planned = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out_count = 0;
    std::optional<std::chrono::nanoseconds> run_duration;
    std::vector<CollectedOutput> failure_outputs;
    std::vector<CollectedOutput> success_outputs;
    std::vector<CollectedOutput> ignored_outputs;
    std::vector<CollectedOutput> over_time_outputs;
    bool show_output = false;
    LogFile* log_file = nullptr;
};

// Counts of one listing.
struct ListingTally {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
    LogFile* log_file = nullptr;
};

// One report format. Called by the console driver only, on the main thread, one operation at a
// time, so implementations hold no locks. Every operation returns the first I/O error it meets.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;

    // List mode, before the first entry.
    virtual IoResult begin_listing() = 0;
    // List mode, once per selected test; `kind` is "test" or "benchmark".
    virtual IoResult list_entry(const TestCase& test, std::string_view kind) = 0;
    // List mode, after the last entry.
    virtual IoResult end_listing(const ListingTally& tally) = 0;
    // Run mode, on the Planned event.
    virtual IoResult begin_run(std::size_t test_count,
                               std::optional<std::uint64_t> shuffle_seed) = 0;
    // Run mode, on Started.
    virtual IoResult test_started(const TestCase& test) = 0;
    // Run mode, on Slow (a test passed its 60-second mark).
    virtual IoResult test_slow(const TestCase& test) = 0;
    // Run mode, on Finished; the tally is as it was before this result.
    virtual IoResult test_finished(const TestCase& test, const TestOutcome& outcome,
                                   std::optional<std::chrono::nanoseconds> duration,
                                   std::string_view captured_output, const RunTally& tally) = 0;
    // Run mode, once after the last event; yields whether the run succeeded (failed == 0).
    virtual IoOr<bool> end_run(const RunTally& tally) = 0;
};

}  // namespace harness
