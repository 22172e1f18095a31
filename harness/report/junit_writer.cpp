// The JUnit document: the declaration when the run starts, every result kept until the run
// ends, then the rest of the document on the same line, piece by piece.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness/report/decimal.hpp"
#include "harness/report/junit_names.hpp"
#include "harness/report/report.hpp"
#include "harness/report/xml.hpp"

namespace harness {
namespace {

// Whether a result's captured output goes into the document: always for a failure, for a pass
// only when asked.
bool shows_output(TestOutcome::Kind kind, bool show_output) {
    using Kind = TestOutcome::Kind;
    return kind == Kind::Failed || kind == Kind::FailedWithMessage ||
           (kind == Kind::Passed && show_output);
}

// A result's element, written as it is built: in one piece for the usual short output; a large
// one is wrapped chunk by chunk, each chunk written and let go as soon as it is wrapped.
class ResultElement {
public:
    ResultElement(Output& out, FinishedTest& result, bool show_output)
        : out_(out), result_(result), show_output_(show_output) {}

    IoResult write() {
        using Kind = TestOutcome::Kind;
        const JunitNames names = junit_names(result_.test->name, result_.test->kind);
        const double seconds =
            to_seconds(result_.duration.value_or(std::chrono::nanoseconds::zero()));
        CapturedOutput& output = result_.captured_output;
        switch (result_.outcome.kind) {
            case Kind::Ignored:
                return std::nullopt;
            case Kind::Measured:
                open(names, "benchmark::", result_.outcome.summary.sum);
                piece_.append(" />");
                break;
            case Kind::Passed:
                open(names, "", seconds);
                if (output.empty() || !show_output_) {
                    piece_.append("/>");
                } else {
                    piece_.push_back('>');
                    if (auto error = append_system_out(output)) return error;
                    piece_.append("</testcase>");
                }
                break;
            case Kind::TimeLimitExceeded:
                open(names, "", seconds);
                piece_.append("><failure type=\"timeout\"/></testcase>");
                break;
            case Kind::Failed:
            case Kind::FailedWithMessage:
                open(names, "", seconds);
                if (result_.outcome.kind == Kind::Failed) {
                    piece_.append("><failure type=\"assert\"/>");
                } else {
                    piece_.append("><failure message=\"");
                    append_xml_attribute(piece_, result_.outcome.message);
                    piece_.append(R"(" type="assert"/>)");
                }
                if (!output.empty()) {
                    if (auto error = append_system_out(output)) return error;
                }
                piece_.append("</testcase>");
                break;
        }
        return out_.write(piece_);
    }

private:
    // Larger pieces of a wrapped output are written before the element is complete.
    static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

    // `<testcase classname="C" name="N" time="T"`, without the end of the tag.
    void open(const JunitNames& names, std::string_view class_prefix, double time) {
        piece_.append("<testcase classname=\"");
        piece_.append(class_prefix);
        append_xml_attribute(piece_, names.class_name);
        piece_.append("\" name=\"");
        append_xml_attribute(piece_, names.test_name);
        piece_.append("\" time=\"");
        piece_.append(shortest_decimal(time));
        piece_.push_back('"');
    }

    IoResult append_system_out(CapturedOutput& output) {
        piece_.append("<system-out>");
        CdataWriter cdata;
        cdata.begin(piece_);
        IoResult error;
        output.consume_pieces([&](std::string_view bytes) {
            if (error) return;
            cdata.add(bytes, piece_);
            if (piece_.size() >= kPieceSize) {
                error = out_.write(piece_);
                piece_.clear();
            }
        });
        if (error) return error;
        cdata.end(piece_);
        piece_.append("</system-out>");
        return std::nullopt;
    }

    Output& out_;
    FinishedTest& result_;
    const bool show_output_;
    std::string piece_;
};

class JunitWriter final : public ReportWriter {
public:
    // List mode lists with the pretty writer for this format, so only run operations matter.
    JunitWriter(Output& out, const WriterSettings& settings)
        : out_(out), show_output_(settings.show_output) {}

    IoResult begin_run(std::size_t, std::optional<std::uint64_t>) override {
        return out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    }

    // Keeps the result for the end, with its captured output only when the document will show
    // it (taken, not copied).
    IoResult test_finished(FinishedTest& result, const RunTally& /*tally*/) override {
        FinishedTest kept{result.id, result.test, result.outcome, result.duration, {}};
        if (shows_output(result.outcome.kind, show_output_))
            kept.captured_output = std::move(result.captured_output);
        finished_.push_back(std::move(kept));
        return std::nullopt;
    }

    // Each piece is written as soon as it is built, so memory holds one result's text at a
    // time besides the kept results. They are taken first: after a failed write nothing is
    // written again.
    IoOr<bool> end_run(const RunTally& tally) override {
        std::vector<FinishedTest> results = std::exchange(finished_, {});
        std::string head = R"(<testsuites><testsuite name="test" package="test" id="0" errors="0")";
        head.append(" failures=\"" + std::to_string(tally.failed) + "\"");
        head.append(" tests=\"" + std::to_string(tally.total_planned) + "\"");
        head.append(" skipped=\"" + std::to_string(tally.ignored) + "\" >");
        if (auto error = out_.write(head)) return *error;
        for (FinishedTest& result : results) {
            if (auto error = ResultElement(out_, result, show_output_).write()) return *error;
            result.captured_output.clear();  // each output goes as soon as it is written
        }
        if (auto error = out_.write("<system-out/><system-err/></testsuite></testsuites>\n"))
            return *error;
        if (auto error = out_.flush()) return *error;
        return tally.failed == 0;
    }

private:
    Output& out_;
    const bool show_output_;
    // The finished tests, kept for the document, whose head counts them all before the first.
    std::vector<FinishedTest> finished_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(Output& out, const WriterSettings& settings) {
    return std::make_unique<JunitWriter>(out, settings);
}

}  // namespace harness
