// The compact console report: one coloured character per passed or ignored test, packed into
// lines closed by a progress counter, a line of its own per failure, then the sections and the
// summary line that the pretty report prints too.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "harness/report/console_pieces.hpp"
#include "harness/report/report.hpp"

namespace harness {
namespace {

// Result characters on a full line; the counter follows the 87th.
constexpr std::size_t characters_per_line = 87;

class TerseWriter final : public ReportWriter {
public:
    TerseWriter(Output& out, const WriterSettings& settings)
        : out_(out),
          coloured_(settings.coloured),
          name_width_(settings.name_width),
          multi_threaded_(settings.multi_threaded),
          show_output_(settings.show_output) {}

    IoResult list_entry(const TestCase& test, std::string_view kind) override {
        return write_list_entry(out_, test, kind);
    }

    // A terse listing has no totals line: end_listing does nothing.

    IoResult begin_run(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override {
        planned_ = test_count;
        return write_run_start(out_, test_count, shuffle_seed);
    }

    // Only a measured benchmark gets a line of its own; in a single-threaded run its prefix
    // shows while it is measured.
    IoResult test_started(const TestCase& test) override {
        if (multi_threaded_ || !test.pad_name) return std::nullopt;
        return write_test_prefix(out_, test, name_width_);
    }

    // Written where the output stands, even after result characters: the warning must not wait
    // for the line to fill, and the counter keeps counting characters only.
    IoResult test_slow(const TestCase& test) override { return write_slow_line(out_, test); }

    IoResult test_finished(FinishedTest& result, const RunTally& /*tally*/) override {
        using Kind = TestOutcome::Kind;
        const TestCase& test = *result.test;
        const TestOutcome& outcome = result.outcome;
        switch (outcome.kind) {
            case Kind::Passed:
                return write_character(".", TerminalColour::Green);
            case Kind::Ignored:
                return write_character("i", TerminalColour::Yellow);
            case Kind::Failed:
            case Kind::FailedWithMessage:
            case Kind::TimeLimitExceeded:
                return write_failure_line(test);
            case Kind::Measured:
                return write_bench_line(test, outcome);
        }
        return std::nullopt;
    }

    IoOr<bool> end_run(const RunTally& tally) override {
        // A partial line of characters is closed by the leading line break of what follows.
        if (show_output_) {
            if (auto error = write_output_section(out_, "successes", tally.success_outputs))
                return *error;
        }
        // Time-limit failures get no section here: their lines and the counts show them.
        if (tally.failed > 0) {
            if (auto error = write_output_section(out_, "failures", tally.failure_outputs))
                return *error;
        }
        if (auto error = write_summary_line(out_, tally, coloured_)) return *error;
        if (planned_ == 1 && tally.ignored_outputs.size() == 1) {
            const TestCase& test = *tally.ignored_outputs.front().test;
            if (test.ignore_reason) {
                const std::string note =
                    "test: " + test.name + ", ignore_message: " + *test.ignore_reason + "\n\n";
                if (auto error = write_text(out_, note)) return *error;
            }
        }
        return tally.failed == 0;
    }

private:
    // " <results>/<planned>" and the line feed that close a line of characters.
    void append_counter(std::string& line) {
        line += ' ';
        line += std::to_string(results_written_);
        line += '/';
        line += std::to_string(planned_);
        line += '\n';
        column_ = 0;
    }

    IoResult write_character(std::string_view character, TerminalColour colour) {
        ConsoleLine line(out_, coloured_, line_);
        if (auto error = line.add_coloured(character, colour)) return error;
        ++results_written_;
        ++column_;
        if (column_ == characters_per_line) append_counter(line.text());
        return line.write();
    }

    IoResult write_failure_line(const TestCase& test) {
        ConsoleLine line(out_, coloured_, line_);
        // The counter closes the line of characters before the failure is counted.
        if (column_ != 0) append_counter(line.text());
        ++results_written_;
        line.add(test.name);
        line.add(" --- ");
        if (auto error = line.add_coloured("FAILED", TerminalColour::Red)) return error;
        line.add("\n");
        return line.write();
    }

    // Benchmarks are not results of the counter: neither count nor column moves.
    IoResult write_bench_line(const TestCase& test, const TestOutcome& outcome) {
        ConsoleLine line(out_, coloured_, line_);
        if (multi_threaded_) append_test_prefix(line.text(), test, name_width_);
        if (auto error = line.add_coloured("bench", TerminalColour::Cyan)) return error;
        line.add(": ");
        line.add(format_bench_figures(outcome.summary, outcome.throughput));
        line.add("\n");
        return line.write();
    }

    Output& out_;
    const bool coloured_;
    const std::size_t name_width_;
    const bool multi_threaded_;
    const bool show_output_;
    std::size_t results_written_ = 0;
    std::size_t column_ = 0;
    std::size_t planned_ = 0;
    std::string line_;  // the piece being built, kept to reuse its storage
};

}  // namespace

std::unique_ptr<ReportWriter> make_terse_writer(Output& out, const WriterSettings& settings) {
    return std::make_unique<TerseWriter>(out, settings);
}

}  // namespace harness
