#include "harness/driver/console.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "harness/cli/settings.hpp"
#include "harness/driver/colour_decision.hpp"
#include "harness/driver/log_file.hpp"
#include "harness/process/capture.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/runners.hpp"
#include "harness/process/stop_signals.hpp"
#include "harness/report/log_line.hpp"
#include "harness/report/report.hpp"
#include "harness/report/run_tally.hpp"
#include "harness/run/run_loop.hpp"
#include "harness/run/selection.hpp"
#include "harness/term/colour_terminal.hpp"

namespace harness {
namespace {

// Standard output through the terminal's colour description when the writer will colour and a
// description is found. A writer that does not colour writes the same bytes either way, so the
// description is not even looked for then: a listing, a machine format or colour turned off
// never depends on what lies in the terminal database.
std::unique_ptr<Output> open_destination(bool coloured) {
    if (coloured) {
        if (auto terminal = open_colour_terminal()) return terminal;
    }
    return std::make_unique<StdoutOutput>();
}

std::size_t longest_benchmark_name(const std::vector<TestCase>& tests) {
    std::size_t width = 0;
    for (const auto& test : tests)
        if (test.is_benchmark()) width = std::max(width, test.name.size());
    return width;
}

std::optional<LogFile> no_log_file() {
    return std::nullopt;
}

// Opens the log file the options name, if any.
IoOr<std::optional<LogFile>> open_log_file(const RunOptions& options) {
    if (!options.log_file) return no_log_file();
    auto created = LogFile::create(*options.log_file);
    if (auto* error = std::get_if<IoError>(&created)) return *error;
    return std::optional<LogFile>(std::move(std::get<LogFile>(created)));
}

// A limit beyond a century is taken as a century, so that a deadline always fits the clock;
// a grace period beyond a day as a day.

// The settings every runner of this run starts with, installed before any test thread exists
// and before anything is printed, since a bad time limit stops the harness. A machine-readable
// report owns standard output, so runners print to standard error instead.
void install_runner_settings(const RunOptions& options) {
    RunnerSettings settings;
    const bool machine_readable =
        options.format == ReportFormat::Json || options.format == ReportFormat::Junit;
    settings.output = machine_readable ? RunnerOutput::StandardError : RunnerOutput::Shared;
    settings.time_limit = read_runner_time_limit();
    settings.grace_period = read_runner_grace_period();
    set_runner_settings(settings);
    // What a thread prints after its test has ended is kept off the report's way likewise.
    send_stray_output_to_standard_error(machine_readable && !options.no_capture);
}

// A stop signal, a failure that ends the process, a test that ends it: whatever the run would
// report from then on did not happen in the run as such (a runner killed on the way out, a test
// refused a start). The thread that claimed the end ends the process; this one waits for it.
void report_nothing_once_ending() {
    if (early_end() != EarlyEnd::None) wait_for_early_end();
}

// A failure may be the first sign of a stop that the harness has not handled yet: a Ctrl-C to
// the job kills a runner and reaches the harness at the same moment. It is not reported then.
void report_no_failure_of_a_stop(const FinishedTest& result) {
    if (result.outcome.is_failure() && stopping()) wait_for_early_end();
}

}  // namespace

ConsoleWriter make_report_writer(const RunOptions& options, std::size_t threads,
                                 std::size_t name_width) {
    const bool multi_threaded = threads > 1;
    const bool console_format =
        options.format == ReportFormat::Pretty || options.format == ReportFormat::Terse;
    ConsoleWriter console;
    WriterSettings settings;
    settings.show_output = options.show_output;
    settings.coloured = console_format && wants_colour(options.color, options.no_capture);
    console.output = open_destination(settings.coloured);
    Output& out = *console.output;
    switch (options.format) {
        case ReportFormat::Pretty:
            settings.name_width = name_width;
            settings.multi_threaded = multi_threaded;
            settings.time_limits = options.time_limits;
            console.writer = make_pretty_writer(out, settings);
            break;
        case ReportFormat::Terse:
            settings.name_width = name_width;
            settings.multi_threaded = multi_threaded;
            console.writer = make_terse_writer(out, settings);
            break;
        case ReportFormat::Json:
            console.writer = make_json_writer(out, settings);
            break;
        case ReportFormat::Junit:
            console.writer = make_junit_writer(out, settings);
            break;
    }
    return console;
}

ConsoleWriter make_list_writer(const RunOptions& options) {
    ConsoleWriter console;
    const WriterSettings plain;
    console.output = open_destination(plain.coloured);
    Output& out = *console.output;
    switch (options.format) {
        case ReportFormat::Pretty:
        case ReportFormat::Junit:
            console.writer = make_pretty_writer(out, plain);
            break;
        case ReportFormat::Terse:
            console.writer = make_terse_writer(out, plain);
            break;
        case ReportFormat::Json:
            console.writer = make_json_writer(out, plain);
            break;
    }
    return console;
}

IoResult handle_event(RunEvent event, ConsoleRun& run, ReportWriter& writer) {
    report_nothing_once_ending();
    RunTally& tally = run.tally;
    if (auto* filtered = std::get_if<FilteredOutCount>(&event)) {
        tally.filtered_out_count = filtered->count;
        return std::nullopt;
    }
    if (auto* planned = std::get_if<Planned>(&event)) {
        tally.total_planned = planned->count;
        return writer.begin_run(planned->count, planned->shuffle_seed);
    }
    if (auto* started = std::get_if<Started>(&event)) return writer.test_started(started->test);
    if (auto* slow = std::get_if<Slow>(&event)) return writer.test_slow(slow->test);

    FinishedTest& result = std::get<Finished>(event).result;
    report_no_failure_of_a_stop(result);
    if (run.log_file != nullptr) {
        if (auto error =
                run.log_file->write(log_line(*result.test, result.outcome, result.duration)))
            return error;
    }
    if (auto error = writer.test_finished(result, tally)) return error;
    count_result(tally, std::move(result), run.show_output);
    return std::nullopt;
}

IoOr<bool> run_console(RunOptions options, std::vector<TestCase> tests) {
    // Read before anything is written or created, so that a bad value stops the run cleanly;
    // the thread count once for the whole run, and handed down to the writer and the run loop.
    options.shard = read_shard_setting();
    const std::size_t threads = thread_count(options);
    install_runner_settings(options);
    const std::size_t name_width = longest_benchmark_name(tests);
    ConsoleWriter console = make_report_writer(options, threads, name_width);
    auto log_file = open_log_file(options);
    if (auto* error = std::get_if<IoError>(&log_file)) return *error;
    auto& log = std::get<std::optional<LogFile>>(log_file);

    ConsoleRun run;
    run.log_file = log ? &*log : nullptr;
    run.show_output = options.show_output;

    const auto start = std::chrono::steady_clock::now();
    ReportWriter& writer = *console.writer;
    const EventHandler handler = [&run, &writer](RunEvent event) {
        return handle_event(std::move(event), run, writer);
    };
    IoResult looped = run_loop(options, threads, std::move(tests), handler);
    // Fail-fast or an I/O error may leave tests running; their runners end here, before the
    // summary, so that none of their lines follows it and none outlives the suite.
    end_live_children();
    report_nothing_once_ending();
    if (looped) return *looped;
    run.tally.run_duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    return writer.end_run(run.tally);
}

IoResult list_console(const RunOptions& options, std::vector<TestCase> tests) {
    ConsoleWriter console = make_list_writer(options);
    auto log_file = open_log_file(options);
    if (auto* error = std::get_if<IoError>(&log_file)) return *error;
    auto& log = std::get<std::optional<LogFile>>(log_file);

    ListingTally tally;
    ReportWriter& writer = *console.writer;
    if (auto error = writer.begin_listing()) return error;
    for (const TestCase& test : select_tests(options, std::move(tests))) {
        const bool benchmark = test.is_benchmark();
        const std::string_view kind = benchmark ? "benchmark" : "test";
        ++(benchmark ? tally.benchmarks : tally.tests);
        if (test.ignored) ++tally.ignored;
        if (auto error = writer.list_entry(test, kind)) return error;
        if (log) {
            if (auto error = log->write(listing_log_line(kind, test))) return error;
        }
    }
    return writer.end_listing(tally);
}

}  // namespace harness
