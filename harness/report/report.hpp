// The four report formats. Every writer prints to the Output it is given (standard output,
// plain or through a ColourTerminal), which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "harness/cli/options.hpp"
#include "harness/core/outcome.hpp"
#include "harness/report/report_writer.hpp"
#include "harness/term/output.hpp"

namespace harness {

// What a writer is built with, fixed for its whole life. A listing's writer gets the defaults.
struct WriterSettings {
    bool coloured = false;                  // the colour decision
    std::size_t name_width = 0;             // benchmark names are padded to this many bytes
    bool multi_threaded = false;            // more than one test thread
    std::optional<TimeLimits> time_limits;  // present with --report-time or --ensure-time
    bool show_output = false;               // show the captured output of passing tests
};

// The default console report.
[[nodiscard]] std::unique_ptr<ReportWriter> make_pretty_writer(Output& out,
                                                               const WriterSettings& settings);

// The compact console report: one character per passed or ignored test.
[[nodiscard]] std::unique_ptr<ReportWriter> make_terse_writer(Output& out,
                                                              const WriterSettings& settings);

// One JSON object per line and event.
[[nodiscard]] std::unique_ptr<ReportWriter> make_json_writer(Output& out,
                                                             const WriterSettings& settings);

// One JUnit XML document, written whole when the run ends.
[[nodiscard]] std::unique_ptr<ReportWriter> make_junit_writer(Output& out,
                                                              const WriterSettings& settings);

// "<median> ns/iter (+/- <spread>)" and " = <n> MB/s" when the throughput is not 0; the pretty
// and terse reports and the log file share it.
[[nodiscard]] std::string format_bench_figures(const BenchSummary& summary,
                                               std::uint64_t throughput);

// Nanoseconds with thousands separators and two decimals: 1234567.891 -> "1,234,567.89".
[[nodiscard]] std::string group_thousands(double nanoseconds);

}  // namespace harness
