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

// `<testcase classname="C" name="N" time="T"`, without the end of the tag.
std::string testcase_opening(std::string_view class_prefix, const JunitNames& names, double time) {
    std::string piece = "<testcase classname=\"";
    piece.append(class_prefix);
    append_xml_attribute(piece, names.class_name);
    piece.append("\" name=\"");
    append_xml_attribute(piece, names.test_name);
    piece.append("\" time=\"");
    piece.append(shortest_decimal(time));
    piece.push_back('"');
    return piece;
}

void append_system_out(std::string& piece, std::string_view output) {
    piece.append("<system-out>");
    piece.append(wrap_cdata(output));
    piece.append("</system-out>");
}

// The piece for one result, or an empty text when the result has no element (ignored tests).
std::string result_piece(const FinishedTest& result, bool show_output) {
    using Kind = TestOutcome::Kind;
    const JunitNames names = junit_names(result.test.name, result.test.kind);
    const double seconds = to_seconds(result.duration.value_or(std::chrono::nanoseconds::zero()));
    std::string piece;
    switch (result.outcome.kind) {
        case Kind::Ignored:
            break;
        case Kind::Measured:
            piece = testcase_opening("benchmark::", names, result.outcome.summary.sum);
            piece.append(" />");
            break;
        case Kind::Passed:
            piece = testcase_opening("", names, seconds);
            if (result.captured_output.empty() || !show_output) {
                piece.append("/>");
            } else {
                piece.push_back('>');
                append_system_out(piece, result.captured_output);
                piece.append("</testcase>");
            }
            break;
        case Kind::TimeLimitExceeded:
            piece = testcase_opening("", names, seconds);
            piece.append("><failure type=\"timeout\"/></testcase>");
            break;
        case Kind::Failed:
        case Kind::FailedWithMessage:
            piece = testcase_opening("", names, seconds);
            if (result.outcome.kind == Kind::Failed) {
                piece.append("><failure type=\"assert\"/>");
            } else {
                piece.append("><failure message=\"");
                append_xml_attribute(piece, result.outcome.message);
                piece.append("\" type=\"assert\"/>");
            }
            if (!result.captured_output.empty()) append_system_out(piece, result.captured_output);
            piece.append("</testcase>");
            break;
    }
    return piece;
}

class JunitWriter final : public ReportWriter {
public:
    // List mode lists with the pretty writer for this format, so only run operations matter.
    JunitWriter(Output& out, const WriterSettings& settings)
        : out_(out), show_output_(settings.show_output) {}

    IoResult begin_run(std::size_t, std::optional<std::uint64_t>) override {
        return out_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    }

    IoResult test_finished(const FinishedTest& result, const RunTally& /*tally*/) override {
        pending_.push_back(result);
        return std::nullopt;
    }

    // Each piece is written as soon as it is built, so memory holds one result's text at a
    // time besides the pending results. The pending list is emptied first: after a failed
    // write nothing is written again.
    IoOr<bool> end_run(const RunTally& tally) override {
        const std::vector<FinishedTest> results = std::exchange(pending_, {});
        std::string head =
            "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\"";
        head.append(" failures=\"" + std::to_string(tally.failed) + "\"");
        head.append(" tests=\"" + std::to_string(tally.total_planned) + "\"");
        head.append(" skipped=\"" + std::to_string(tally.ignored) + "\" >");
        if (auto error = out_.write(head)) return *error;
        for (const FinishedTest& result : results) {
            const std::string piece = result_piece(result, show_output_);
            if (piece.empty()) continue;
            if (auto error = out_.write(piece)) return *error;
        }
        if (auto error = out_.write("<system-out/><system-err/></testsuite></testsuites>\n"))
            return *error;
        if (auto error = out_.flush()) return *error;
        return tally.failed == 0;
    }

private:
    Output& out_;
    const bool show_output_;
    std::vector<FinishedTest> pending_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_junit_writer(Output& out, const WriterSettings& settings) {
    return std::make_unique<JunitWriter>(out, settings);
}

}  // namespace harness
