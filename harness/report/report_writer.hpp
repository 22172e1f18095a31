// The interface every report format implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "harness/core/finished_test.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/test_case.hpp"
#include "harness/report/run_tally.hpp"

namespace harness {

// One report format. Called by the console driver only, on the main thread, one operation at a
// time, so implementations hold no locks. Every operation returns the first I/O error it meets.
// The operations a format may ignore do nothing unless it overrides them.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;

    // List mode, before the first entry.
    virtual IoResult begin_listing() { return std::nullopt; }
    // List mode, once per selected test; `kind` is "test" or "benchmark".
    virtual IoResult list_entry(const TestCase& /*test*/, std::string_view /*kind*/) {
        return std::nullopt;
    }
    // List mode, after the last entry.
    virtual IoResult end_listing(const ListingTally& /*tally*/) { return std::nullopt; }
    // Run mode, on the Planned event.
    virtual IoResult begin_run(std::size_t test_count,
                               std::optional<std::uint64_t> shuffle_seed) = 0;
    // Run mode, on Started.
    virtual IoResult test_started(const TestCase& /*test*/) { return std::nullopt; }
    // Run mode, on Slow (a test passed its 60-second mark).
    virtual IoResult test_slow(const TestCase& /*test*/) { return std::nullopt; }
    // Run mode, on Finished; the tally is as it was before this result. A writer that prints or
    // keeps the captured output may take it out of the record (the bytes are never copied);
    // what it leaves goes to the tally.
    virtual IoResult test_finished(FinishedTest& result, const RunTally& tally) = 0;
    // Run mode, once after the last event; yields whether the run succeeded (failed == 0).
    virtual IoOr<bool> end_run(const RunTally& tally) = 0;
};

}  // namespace harness
