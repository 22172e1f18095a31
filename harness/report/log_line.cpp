/*
 * Builds the log file's lines as strings, each with its own line feed, and leaves writing them to
 * the caller.
 */
#include "harness/report/log_line.hpp"

#include "harness/report/console_pieces.hpp"
#include "harness/report/report.hpp"

namespace harness {

std::string log_line(const TestCase& test, const TestOutcome& outcome,
                     std::optional<std::chrono::nanoseconds> duration) {
    using Kind = TestOutcome::Kind;
    std::string line;
    switch (outcome.kind) {
        case Kind::Passed:
            line = "ok";
            break;
        case Kind::Failed:
            line = "failed";
            break;
        case Kind::FailedWithMessage:
            line = "failed: " + outcome.message;
            break;
        case Kind::Ignored:
            // Tests whether a reason is present, not its text, so a present but empty reason still
            // gives "ignored: ".
            line = test.ignore_reason ? "ignored: " + *test.ignore_reason : "ignored";
            break;
        case Kind::Measured:
            line = format_bench_figures(outcome.summary, outcome.throughput);
            break;
        case Kind::TimeLimitExceeded:
            line = "failed (time limit exceeded)";
            break;
    }
    line += ' ';
    line += test.name;
    // A duration of 1500 ms adds " <1.500s>"; without one the line feed directly follows the name.
    if (duration) line += " <" + format_fixed(to_seconds(*duration), 3) + "s>";
    line += '\n';
    return line;
}

std::string listing_log_line(std::string_view kind, const TestCase& test) {
    // Copied into a string first, because a string_view cannot be appended to.
    std::string line(kind);
    line += ' ';
    line += test.name;
    line += '\n';
    return line;
}

}  // namespace harness
