// The console driver: one invocation's listing or run, from parsed options to success.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/test_case.hpp"
#include "harness/driver/log_file.hpp"
#include "harness/report/report_writer.hpp"
#include "harness/run/events.hpp"
#include "harness/term/output.hpp"

namespace harness {

// A report writer together with the destination it prints to (destroyed after the writer).
struct ConsoleWriter {
    std::unique_ptr<Output> output;
    std::unique_ptr<ReportWriter> writer;
};

// The run-mode writer for the options' format, for a run on `threads` test threads; for a writer
// that will colour, looks for the terminal's colour description.
[[nodiscard]] ConsoleWriter make_report_writer(const RunOptions& options, std::size_t threads,
                                               std::size_t name_width);

// The list-mode writer: pretty for pretty and JUnit, terse, or JSON; never coloured, so the
// terminal's description is not looked for.
[[nodiscard]] ConsoleWriter make_list_writer(const RunOptions& options);

// What the driver keeps for one run besides its writer.
struct ConsoleRun {
    RunTally tally;
    LogFile* log_file = nullptr;  // the run's log file, if it has one
    bool show_output = false;     // --show-output: the tally keeps the successes' output too
};

// Applies one run event: the log line, the writer call and the tally update, in that order.
[[nodiscard]] IoResult handle_event(RunEvent event, ConsoleRun& run, ReportWriter& writer);

// Runs the tests; yields whether the run succeeded, or the first I/O error. Reads the sharding
// settings and the thread count into the options and installs the runner settings of the run
// first (harness/process/runners.hpp), and ends the runners still running (fail-fast, an I/O
// error) before the summary: nothing starts after that.
[[nodiscard]] IoOr<bool> run_console(RunOptions options, std::vector<TestCase> tests);

// Lists the selected tests; yields the first I/O error, if any.
[[nodiscard]] IoResult list_console(const RunOptions& options, std::vector<TestCase> tests);

}  // namespace harness
