// The JSON event stream: one object per line and event, each line handed to the destination
// whole, in one write, so that lines never split or merge whatever else shares the stream.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/core/captured_output.hpp"
#include "harness/report/decimal.hpp"
#include "harness/report/json.hpp"
#include "harness/report/report.hpp"

namespace harness {
namespace {

// One event line under construction: "{ " members joined by ", " " }" and a line feed. Mostly
// one string; a large captured output is escaped into chunks of its own, chunk by chunk while
// the captured chunks are let go, so that a line never needs the output twice over.
class JsonLine {
public:
    JsonLine() {
        text_.reserve(128);
        text_.append("{ ");
    }

    // A fixed word of the format, written as it stands.
    JsonLine& word(std::string_view key, std::string_view value) {
        begin_member(key);
        text_.push_back('"');
        text_.append(value);
        text_.push_back('"');
        return *this;
    }
    // A text taken from a test or its output: repaired to valid UTF-8 (a no-op for valid text,
    // which is every name and message written in source), then escaped.
    JsonLine& text(std::string_view key, std::string_view bytes) {
        begin_member(key);
        text_.push_back('"');
        JsonStringWriter writer;
        writer.add(bytes, text_);
        writer.end(text_);
        text_.push_back('"');
        return *this;
    }
    // A captured output, consumed: repaired and escaped piece by piece, each of its chunks freed
    // once escaped. A large one goes into chunks that are mapped whole and never copied to
    // grow, as the capture's own are: on a machine where each page of fresh memory costs a
    // fault, they cost the least that memory for the escaped output can.
    JsonLine& captured(std::string_view key, CapturedOutput& output) {
        begin_member(key);
        text_.push_back('"');
        JsonStringWriter writer;
        if (output.size() <= kInlineOutput) {
            output.consume_pieces([&](std::string_view bytes) { writer.add(bytes, text_); });
            writer.end(text_);
        } else {
            head_ = std::move(text_);
            text_ = std::string();
            output.consume_pieces([&](std::string_view bytes) { writer.add(bytes, escaped_); });
            writer.end(escaped_);
        }
        text_.push_back('"');
        return *this;
    }
    JsonLine& count(std::string_view key, std::uint64_t value) {
        begin_member(key);
        text_.append(std::to_string(value));
        return *this;
    }
    JsonLine& flag(std::string_view key, bool value) {
        begin_member(key);
        text_.append(value ? "true" : "false");
        return *this;
    }
    // JSON has no spelling for a figure that is not finite; null keeps the line readable.
    JsonLine& number(std::string_view key, double value) {
        begin_member(key);
        text_.append(std::isfinite(value) ? shortest_decimal(value) : "null");
        return *this;
    }
    JsonLine& seconds(std::string_view key, std::chrono::nanoseconds duration) {
        return number(key, to_seconds(duration));
    }

    // Closes the line and writes it whole: one write, or one write of its pieces.
    IoResult emit(Output& out) {
        text_.append(" }\n");
        if (head_.empty()) return out.write(text_);
        std::vector<std::string_view> pieces{head_};
        escaped_.for_each_piece([&pieces](std::string_view piece) { pieces.push_back(piece); });
        pieces.emplace_back(text_);
        return out.write_pieces(pieces);
    }

private:
    // Outputs up to this size are escaped straight into the line.
    static constexpr std::size_t kInlineOutput = std::size_t{1} << 20;

    void begin_member(std::string_view key) {
        if (!first_) text_.append(", ");
        first_ = false;
        text_.push_back('"');
        text_.append(key);
        text_.append("\": ");
    }

    std::string text_;        // the line, or its part after a large captured output
    std::string head_;        // the line before a large captured output, when it has one
    CapturedOutput escaped_;  // a large captured output, escaped
    bool first_ = true;
};

class JsonWriter final : public ReportWriter {
public:
    JsonWriter(Output& out, const WriterSettings& settings)
        : out_(out), show_output_(settings.show_output) {}

    IoResult begin_listing() override {
        return emit(JsonLine().word("type", "suite").word("event", "discovery"));
    }

    IoResult list_entry(const TestCase& test, std::string_view kind) override {
        return emit(JsonLine()
                        .word("type", kind)
                        .word("event", "discovered")
                        .text("name", test.name)
                        .flag("ignore", test.ignored)
                        .text("ignore_message", test.ignore_reason.value_or(""))
                        .text("source_path", test.source_path)
                        .count("start_line", test.first_line)
                        .count("start_col", test.first_column)
                        .count("end_line", test.last_line)
                        .count("end_col", test.last_column));
    }

    IoResult end_listing(const ListingTally& tally) override {
        return emit(JsonLine()
                        .word("type", "suite")
                        .word("event", "completed")
                        .count("tests", tally.tests)
                        .count("benchmarks", tally.benchmarks)
                        .count("total", tally.tests + tally.benchmarks)
                        .count("ignored", tally.ignored));
    }

    IoResult begin_run(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override {
        JsonLine line;
        line.word("type", "suite").word("event", "started").count("test_count", test_count);
        if (shuffle_seed) line.count("shuffle_seed", *shuffle_seed);
        return emit(line);
    }

    IoResult test_started(const TestCase& test) override {
        return emit(
            JsonLine().word("type", "test").word("event", "started").text("name", test.name));
    }

    IoResult test_slow(const TestCase& test) override {
        return emit(
            JsonLine().word("type", "test").word("event", "timeout").text("name", test.name));
    }

    IoResult test_finished(FinishedTest& result, const RunTally& /*tally*/) override {
        using Kind = TestOutcome::Kind;
        const TestCase& test = *result.test;
        const TestOutcome& outcome = result.outcome;
        CapturedOutput& captured_output = result.captured_output;
        JsonLine line;
        if (outcome.kind == Kind::Measured) {
            line.word("type", "bench")
                .text("name", test.name)
                .number("median", outcome.summary.median)
                .number("deviation", outcome.summary.max - outcome.summary.min);
            if (outcome.throughput != 0) line.count("mib_per_second", outcome.throughput);
            return emit(line);
        }

        line.word("type", "test").text("name", test.name).word("event", event_word(outcome.kind));
        if (result.duration) line.seconds("exec_time", *result.duration);
        if (!captured_output.empty() && (outcome.kind != Kind::Passed || show_output_))
            line.captured("stdout", captured_output);
        switch (outcome.kind) {
            case Kind::FailedWithMessage:
                line.text("message", outcome.message);
                break;
            case Kind::TimeLimitExceeded:
                line.word("reason", "time limit exceeded");
                break;
            case Kind::Ignored:
                if (test.ignore_reason) line.text("message", *test.ignore_reason);
                break;
            case Kind::Passed:
            case Kind::Failed:
            case Kind::Measured:
                break;
        }
        return emit(line);
    }

    IoOr<bool> end_run(const RunTally& tally) override {
        JsonLine line;
        line.word("type", "suite")
            .word("event", tally.failed == 0 ? "ok" : "failed")
            .count("passed", tally.passed)
            .count("failed", tally.failed)
            .count("ignored", tally.ignored)
            .count("measured", tally.measured)
            .count("filtered_out", tally.filtered_out_count);
        if (tally.run_duration) line.seconds("exec_time", *tally.run_duration);
        if (auto error = emit(line)) return *error;
        return tally.failed == 0;
    }

private:
    static std::string_view event_word(TestOutcome::Kind kind) {
        switch (kind) {
            case TestOutcome::Kind::Passed:
                return "ok";
            case TestOutcome::Kind::Ignored:
                return "ignored";
            case TestOutcome::Kind::Failed:
            case TestOutcome::Kind::FailedWithMessage:
            case TestOutcome::Kind::TimeLimitExceeded:
            case TestOutcome::Kind::Measured:
                break;
        }
        return "failed";
    }

    // The whole line in one write; no flush (the destination decides).
    IoResult emit(JsonLine& line) { return line.emit(out_); }

    Output& out_;
    const bool show_output_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(Output& out, const WriterSettings& settings) {
    return std::make_unique<JsonWriter>(out, settings);
}

}  // namespace harness
