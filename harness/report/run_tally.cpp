/*
 * Turns each finished test into one count and at most one collected output, raising the count
 * before the step that may run out of memory.
 */
#include "harness/report/run_tally.hpp"

#include <new>
#include <utility>

namespace harness {
namespace {

void keep(std::vector<CollectedOutput>& list, FinishedTest& result,
          std::optional<std::string> note = std::nullopt) {
    try {
        // The temporary takes the test and bytes before the list grows, so a failed growth
        // destroys them with it and `result` no longer holds them.
        list.push_back(CollectedOutput{std::move(result.test), std::move(result.captured_output),
                                       std::move(note)});
    } catch (const std::bad_alloc&) {
        // The counts decide the run; the section goes without this output.
    }
}

}  // namespace

void count_result(RunTally& tally, FinishedTest&& result, bool keep_successes) {
    using Kind = TestOutcome::Kind;
    switch (result.outcome.kind) {
        case Kind::Passed:
            ++tally.passed;
            if (keep_successes) keep(tally.success_outputs, result);
            break;
        case Kind::Failed:
            ++tally.failed;
            keep(tally.failure_outputs, result);
            break;
        case Kind::FailedWithMessage:
            ++tally.failed;
            keep(tally.failure_outputs, result, std::move(result.outcome.message));
            break;
        case Kind::Ignored:
            ++tally.ignored;
            keep(tally.ignored_outputs, result);
            break;
        case Kind::Measured:
            // Nothing is moved here, so the output stays in the caller's record.
            ++tally.measured;
            break;
        case Kind::TimeLimitExceeded:
            // One Failed and one TimeLimitExceeded give failed == 2 but a single entry in
            // failure_outputs.
            ++tally.failed;
            keep(tally.over_time_outputs, result);
            break;
    }
}

}  // namespace harness
