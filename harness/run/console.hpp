// The console driver: one invocation's listing or run, from parsed options to success.
#pragma once

#include <memory>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/run/events.hpp"
#include "harness/run/io_error.hpp"
#include "harness/run/report_writer.hpp"
#include "harness/run/test_case.hpp"
#include "harness/term/output.hpp"

namespace harness {

// A report writer together with the destination it prints to (destroyed after the writer).
struct ConsoleWriter {
    std::unique_ptr<Output> output;
    std::unique_ptr<ReportWriter> writer;
};

// The run-mode writer for the options' format. Reads the thread count (and so may stop the
// process on a bad KYN_TEST_THREADS) and looks for the terminal's colour description.
[[nodiscard]] ConsoleWriter make_report_writer(const RunOptions& options, std::size_t name_width);

// The list-mode writer: pretty for pretty and JUnit, terse, or JSON; never coloured.
[[nodiscard]] ConsoleWriter make_list_writer(const RunOptions& options);

// Applies one run event: the log line, the writer call and the tally update, in that order.
[[nodiscard]] IoResult handle_event(RunEvent event, RunTally& tally, ReportWriter& writer);

// The log-file line of a finished test, line feed included.
[[nodiscard]] std::string log_line(const TestCase& test, const TestOutcome& outcome,
                                   std::optional<std::chrono::nanoseconds> duration);

// Runs the tests; yields whether the run succeeded, or the first I/O error.
[[nodiscard]] IoOr<bool> run_console(const RunOptions& options, std::vector<TestCase> tests);

// Lists the selected tests; yields the first I/O error, if any.
[[nodiscard]] IoResult list_console(const RunOptions& options, std::vector<TestCase> tests);

}  // namespace harness
