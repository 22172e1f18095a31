// Report writers driven as the console driver drives them, and the scenarios replayed against
// every failure point of a destination.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "harness/core/finished_test.hpp"
#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"
#include "harness/core/testing/test_cases.hpp"
#include "harness/report/report.hpp"
#include "harness/report/report_writer.hpp"
#include "harness/report/run_tally.hpp"
#include "harness/term/output.hpp"
#include "harness/term/testing/recording_output.hpp"

namespace harness::testing {

// A writer's settings, in the order the console writers' tests name them.
inline WriterSettings settings(bool coloured, std::size_t name_width, bool multi_threaded,
                               std::optional<TimeLimits> time_limits = std::nullopt,
                               bool show_output = false) {
    return {coloured, name_width, multi_threaded, std::move(time_limits), show_output};
}

// Hands a record to a writer as the driver does (the writer may take its output), and nothing
// more: the tally stays as the caller gave it.
inline IoResult pass_record(ReportWriter& writer, FinishedTest record, const RunTally& tally) {
    return writer.test_finished(record, tally);
}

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

// The suite's run on three threads, as every console writer's tests replay it: the host runner
// passes after 41.207 s, the remote runner fails after 43.950 s, the compute runner passes its
// 60-second mark and fails after 75.031 s.
inline IoOr<bool> play_three_thread_run(ReportWriter& writer) {
    using namespace std::chrono_literals;
    RunTally tally;
    tally.total_planned = 3;
    const TestCase compute = make_test(compute_test, TestKind::Integration);
    const TestCase host = make_test(host_test, TestKind::Integration);
    const TestCase remote = make_test(remote_test, TestKind::Integration);
    if (auto error = writer.begin_run(3, std::nullopt)) return *error;
    for (const auto* test : {&compute, &host, &remote})
        if (auto error = writer.test_started(*test)) return *error;
    if (auto error = finish(writer, tally, host, TestOutcome::passed(), 41207ms)) return *error;
    if (auto error = finish(writer, tally, remote, TestOutcome::failed(), 43950ms,
                            "remote tile transfer timed out\n"))
        return *error;
    if (auto error = writer.test_slow(compute)) return *error;
    if (auto error = finish(writer, tally, compute, TestOutcome::failed(), 75031ms,
                            "compute exchange graph did not converge\n"))
        return *error;
    tally.run_duration = 75030ms;
    return writer.end_run(tally);
}

// The failure sections every console report of that run ends with, before its result line.
inline const std::string three_thread_failure_sections =
    "\nfailures:\n"
    "\n"
    "---- generated_remote_tile_d2h_runs_end_to_end stdout ----\n"
    "remote tile transfer timed out\n"
    "\n"
    "---- generated_compute_exchange_graph_runs_end_to_end stdout ----\n"
    "compute exchange graph did not converge\n"
    "\n"
    "\nfailures:\n"
    "    generated_compute_exchange_graph_runs_end_to_end\n"
    "    generated_remote_tile_d2h_runs_end_to_end\n";

inline bool end_run_ok(ReportWriter& writer, const RunTally& tally) {
    auto result = writer.end_run(tally);
    return std::get<bool>(result);
}

// The error of an end_run result, or none.
inline IoResult error_of(const IoOr<bool>& result) {
    if (const auto* error = std::get_if<IoError>(&result)) return *error;
    return std::nullopt;
}

// Plays a whole scenario once to learn its writes and flushes, then again once per write and
// once per flush, failing that one call: the scenario must stop at once and hand the error back,
// with the bytes before it on the output and nothing after.
inline void expect_stops_at_each_failure(const std::function<IoResult(Output&)>& scenario) {
    RecordingOutput reference(true);
    ASSERT_EQ(scenario(reference), std::nullopt);
    ASSERT_GT(reference.write_calls, 0U);

    for (std::size_t k = 1; k <= reference.write_calls; ++k) {
        RecordingOutput out(true);
        out.fail_write_at = k;
        EXPECT_EQ(scenario(out), IoError{EPIPE}) << "write " << k;
        EXPECT_EQ(out.write_calls, k) << "write " << k;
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

}  // namespace harness::testing
