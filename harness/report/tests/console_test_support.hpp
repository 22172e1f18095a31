// Fakes and scenarios shared by the console report tests.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"
#include "harness/core/testing/test_cases.hpp"
#include "harness/report/report_writer.hpp"
#include "harness/term/output.hpp"
#include "writer_test_support.hpp"

namespace harness::testing {

using writer_test::settings;

// An Output that records every byte, groups them into flushed pieces, can play a colour
// terminal (colour sequences show as "<fgN>" and "<reset>", or "<fgN#k>" and "<reset#k>" for
// the k-th sequence asked for when `number_colours` is set), and can fail its n-th write or
// flush (counted from 1) with EPIPE, or its n-th colour sequence with an invalid-data error.
class RecordingOutput final : public Output {
public:
    explicit RecordingOutput(bool colour_terminal = false) : colour_terminal_(colour_terminal) {}

    IoResult write(std::string_view bytes) override {
        ++writes;
        if (writes == fail_write_at) return IoError{EPIPE};
        text.append(bytes);
        pending_.append(bytes);
        return std::nullopt;
    }
    IoResult flush() override {
        ++flushes;
        if (flushes == fail_flush_at) return IoError{EPIPE};
        pieces.push_back(std::move(pending_));
        pending_.clear();
        return std::nullopt;
    }
    [[nodiscard]] bool is_colour_terminal() const override { return colour_terminal_; }
    IoOr<std::string> foreground_sequence(std::uint32_t colour) override {
        return colour_sequence("<fg" + std::to_string(colour));
    }
    IoOr<std::string> reset_sequence() override { return colour_sequence("<reset"); }

    // The error the n-th colour sequence fails with.
    static IoError colour_error(std::size_t n) {
        return IoError::invalid_data("sequence " + std::to_string(n));
    }

    std::string text;                 // every byte written, colour markers included
    std::vector<std::string> pieces;  // the bytes between consecutive flushes
    std::size_t writes = 0;
    std::size_t flushes = 0;
    std::size_t fail_write_at = 0;  // 0: never fail
    std::size_t fail_flush_at = 0;  // 0: never fail
    std::size_t colour_requests = 0;
    std::size_t fail_colour_at = 0;  // 0: never fail
    bool number_colours = false;

private:
    IoOr<std::string> colour_sequence(const std::string& start) {
        ++colour_requests;
        if (colour_requests == fail_colour_at) return colour_error(colour_requests);
        return start + (number_colours ? "#" + std::to_string(colour_requests) : "") + ">";
    }

    bool colour_terminal_;
    std::string pending_;
};

// Drives a writer as the console driver does for one Finished event: the writer first, then the
// tally. Returns the writer's result.
inline IoResult finish(ReportWriter& writer, RunTally& tally, const TestCase& test,
                       const TestOutcome& outcome,
                       std::optional<std::chrono::nanoseconds> duration = std::nullopt,
                       const std::string& output = {}) {
    FinishedTest result = finished_test(test, outcome, duration, output);
    auto error = writer.test_finished(result, tally);
    count_result(tally, std::move(result), true);
    return error;
}

inline bool end_run_ok(ReportWriter& writer, const RunTally& tally) {
    auto result = writer.end_run(tally);
    return std::get<bool>(result);
}

// Plays a whole scenario once to learn its writes and flushes, then again once per write and
// once per flush, failing that one call: the scenario must stop at once and hand the error back,
// with the bytes before it on the output and nothing after.
inline void expect_stops_at_each_failure(const std::function<IoResult(Output&)>& scenario) {
    RecordingOutput reference(true);
    ASSERT_EQ(scenario(reference), std::nullopt);
    ASSERT_GT(reference.writes, 0U);

    for (std::size_t k = 1; k <= reference.writes; ++k) {
        RecordingOutput out(true);
        out.fail_write_at = k;
        EXPECT_EQ(scenario(out), IoError{EPIPE}) << "write " << k;
        EXPECT_EQ(out.writes, k) << "write " << k;
        EXPECT_EQ(reference.text.compare(0, out.text.size(), out.text), 0) << "write " << k;
    }
    for (std::size_t k = 1; k <= reference.flushes; ++k) {
        RecordingOutput out(true);
        out.fail_flush_at = k;
        EXPECT_EQ(scenario(out), IoError{EPIPE}) << "flush " << k;
        EXPECT_EQ(out.flushes, k) << "flush " << k;
        std::string before;
        for (std::size_t i = 0; i < k; ++i) before += reference.pieces[i];
        EXPECT_EQ(out.text, before) << "flush " << k;
    }
}

// Plays a whole scenario on a colour terminal once to learn the colour sequences it asks for,
// then again once per sequence, failing that one's expansion: the scenario must stop with that
// error, having written exactly the bytes that come before the failing sequence.
inline void expect_stops_at_each_colour_failure(const std::function<IoResult(Output&)>& scenario) {
    RecordingOutput reference(true);
    reference.number_colours = true;
    ASSERT_EQ(scenario(reference), std::nullopt);
    ASSERT_GT(reference.colour_requests, 0U);

    for (std::size_t k = 1; k <= reference.colour_requests; ++k) {
        RecordingOutput out(true);
        out.number_colours = true;
        out.fail_colour_at = k;
        EXPECT_EQ(scenario(out), RecordingOutput::colour_error(k)) << "sequence " << k;
        const std::size_t marker = reference.text.find("#" + std::to_string(k) + ">");
        ASSERT_NE(marker, std::string::npos) << "sequence " << k << " never reached the output";
        const std::size_t start = reference.text.rfind('<', marker);
        EXPECT_EQ(out.text, reference.text.substr(0, start)) << "sequence " << k;
        // And it was flushed: nothing waits in the destination.
        std::string flushed;
        for (const std::string& piece : out.pieces) flushed += piece;
        EXPECT_EQ(flushed, out.text) << "sequence " << k;
    }
}

// The error of an end_run result, or none.
inline IoResult error_of(const IoOr<bool>& result) {
    if (const auto* error = std::get_if<IoError>(&result)) return *error;
    return std::nullopt;
}

}  // namespace harness::testing
