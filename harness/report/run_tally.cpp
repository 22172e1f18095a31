#include "harness/report/run_tally.hpp"

#include <utility>

namespace harness {

void count_result(RunTally& tally, FinishedTest&& result, bool keep_successes) {
    using Kind = TestOutcome::Kind;
    auto collected = [&result] {
        return CollectedOutput{std::move(result.test), std::move(result.captured_output)};
    };
    switch (result.outcome.kind) {
        case Kind::Passed:
            ++tally.passed;
            if (keep_successes) tally.success_outputs.push_back(collected());
            break;
        case Kind::Failed:
            ++tally.failed;
            tally.failure_outputs.push_back(collected());
            break;
        case Kind::FailedWithMessage: {
            ++tally.failed;
            CollectedOutput entry = collected();
            entry.output += "note: ";
            entry.output += result.outcome.message;
            tally.failure_outputs.push_back(std::move(entry));
            break;
        }
        case Kind::Ignored:
            ++tally.ignored;
            tally.ignored_outputs.push_back(collected());
            break;
        case Kind::Measured:
            ++tally.measured;
            break;
        case Kind::TimeLimitExceeded:
            ++tally.failed;
            tally.over_time_outputs.push_back(collected());
            break;
    }
}

}  // namespace harness
