// The four report formats. Every writer prints to the Output it is given (standard output,
// plain or through a ColourTerminal), which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "harness/cli/options.hpp"
#include "harness/run/outcome.hpp"
#include "harness/run/report_writer.hpp"
#include "harness/term/output.hpp"

namespace harness {

// The default console report. `name_width` pads benchmark names; `time_limits` (present with
// --report-time or --ensure-time) brings the per-test time annotations.
[[nodiscard]] std::unique_ptr<ReportWriter> make_pretty_writer(
    Output& out, bool coloured, std::size_t name_width, bool multi_threaded,
    std::optional<TimeLimits> time_limits);

// The compact console report: one character per passed or ignored test.
[[nodiscard]] std::unique_ptr<ReportWriter> make_terse_writer(Output& out, bool coloured,
                                                              bool multi_threaded,
                                                              std::size_t name_width);

// One JSON object per line and event.
[[nodiscard]] std::unique_ptr<ReportWriter> make_json_writer(Output& out);

// One JUnit XML document, written whole when the run ends.
[[nodiscard]] std::unique_ptr<ReportWriter> make_junit_writer(Output& out);

// "<median> ns/iter (+/- <spread>)" and " = <n> MB/s" when the throughput is not 0; the pretty
// and terse reports and the log file share it.
[[nodiscard]] std::string format_bench_figures(const BenchSummary& summary,
                                               std::uint64_t throughput);

// Nanoseconds with thousands separators and two decimals: 1234567.891 -> "1,234,567.89".
[[nodiscard]] std::string group_thousands(double nanoseconds);

}  // namespace harness
