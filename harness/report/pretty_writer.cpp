// The default console report: one line per test ending in a coloured result word, optional
// per-test times, output sections and the summary line. Every count comes from the tallies the
// driver passes in; the writer itself keeps no state besides what it was built with.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "harness/report/console_pieces.hpp"
#include "harness/report/report.hpp"

namespace harness {
namespace {

class PrettyWriter final : public ReportWriter {
public:
    PrettyWriter(Output& out, const WriterSettings& settings)
        : out_(out),
          coloured_(settings.coloured),
          name_width_(settings.name_width),
          multi_threaded_(settings.multi_threaded),
          time_limits_(settings.time_limits),
          show_output_(settings.show_output) {}

    IoResult list_entry(const TestCase& test, std::string_view kind) override {
        return write_list_entry(out_, test, kind);
    }

    IoResult end_listing(const ListingTally& tally) override {
        if (tally.tests != 0 || tally.benchmarks != 0) {
            if (auto error = write_text(out_, "\n")) return error;
        }
        return write_text(out_, count_with_noun(tally.tests, "test") + ", " +
                                    count_with_noun(tally.benchmarks, "benchmark") + "\n");
    }

    IoResult begin_run(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override {
        return write_run_start(out_, test_count, shuffle_seed);
    }

    // Single-threaded runs show the prefix while the test runs; multi-threaded runs write the
    // whole line when the result arrives, so lines of concurrent tests never mix.
    IoResult test_started(const TestCase& test) override {
        if (multi_threaded_) return std::nullopt;
        return write_test_prefix(out_, test, name_width_);
    }

    IoResult test_slow(const TestCase& test) override { return write_slow_line(out_, test); }

    IoResult test_finished(FinishedTest& result, const RunTally& /*tally*/) override {
        const TestCase& test = *result.test;
        ConsoleLine line(out_, coloured_, line_);
        if (multi_threaded_) append_test_prefix(line.text(), test, name_width_);
        if (auto error = add_result_word(line, test, result.outcome)) return error;
        if (time_limits_ && result.duration) {
            if (auto error = add_time_annotation(line, test, *result.duration)) return error;
        }
        line.add("\n");
        return line.write();
    }

    IoOr<bool> end_run(const RunTally& tally) override {
        if (show_output_) {
            if (auto error = write_output_section(out_, "successes", tally.success_outputs))
                return *error;
        }
        if (tally.failed > 0) {
            if (!tally.failure_outputs.empty()) {
                if (auto error = write_output_section(out_, "failures", tally.failure_outputs))
                    return *error;
            }
            if (!tally.over_time_outputs.empty()) {
                if (auto error = write_output_section(out_, "failures (time limit exceeded)",
                                                      tally.over_time_outputs))
                    return *error;
            }
        }
        if (auto error = write_summary_line(out_, tally, coloured_)) return *error;
        return tally.failed == 0;
    }

private:
    static IoResult add_result_word(ConsoleLine& line, const TestCase& test,
                                    const TestOutcome& outcome) {
        using Kind = TestOutcome::Kind;
        switch (outcome.kind) {
            case Kind::Passed:
                return line.add_coloured("ok", TerminalColour::Green);
            case Kind::Failed:
            case Kind::FailedWithMessage:
                // The message reaches the failures section through the collected output.
                return line.add_coloured("FAILED", TerminalColour::Red);
            case Kind::TimeLimitExceeded:
                return line.add_coloured("FAILED (time limit exceeded)", TerminalColour::Red);
            case Kind::Ignored: {
                const std::string word =
                    test.ignore_reason ? "ignored, " + *test.ignore_reason : "ignored";
                return line.add_coloured(word, TerminalColour::Yellow);
            }
            case Kind::Measured:
                if (auto error = line.add_coloured("bench", TerminalColour::Cyan)) return error;
                line.add(": ");
                line.add(format_bench_figures(outcome.summary, outcome.throughput));
                return std::nullopt;
        }
        return std::nullopt;
    }

    // " <seconds s>", coloured by the warn and critical thresholds of the test's kind.
    IoResult add_time_annotation(ConsoleLine& line, const TestCase& test,
                                 std::chrono::nanoseconds duration) const {
        const std::string piece = " <" + format_fixed(to_seconds(duration), 3) + "s>";
        if (coloured_) {
            const TimeThresholds thresholds = time_limits_->for_kind(test.kind);
            if (duration >= thresholds.critical)
                return line.add_coloured(piece, TerminalColour::Red);
            if (duration >= thresholds.warn)
                return line.add_coloured(piece, TerminalColour::Yellow);
        }
        line.add(piece);
        return std::nullopt;
    }

    Output& out_;
    const bool coloured_;
    const std::size_t name_width_;
    const bool multi_threaded_;
    const std::optional<TimeLimits> time_limits_;
    const bool show_output_;
    std::string line_;  // the line being built, kept to reuse its storage
};

}  // namespace

std::unique_ptr<ReportWriter> make_pretty_writer(Output& out, const WriterSettings& settings) {
    return std::make_unique<PrettyWriter>(out, settings);
}

}  // namespace harness
