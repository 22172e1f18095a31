// Lines that the pretty and the terse console reports print alike. Each line is built in memory
// and handed to the destination in one write, then flushed, so every line reaches the terminal
// whole and as soon as it is known; each function stops at the first I/O error and returns it.
// Internal to harness/report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/io_error.hpp"
#include "harness/core/test_case.hpp"
#include "harness/report/run_tally.hpp"
#include "harness/term/output.hpp"

namespace harness {

// `value` in plain decimal with exactly `digits` digits after the point, rounded to nearest;
// independent of the locale.
[[nodiscard]] std::string format_fixed(double value, int digits);

// "<n> <word>" for one, "<n> <word>s" for every other count, 0 included.
[[nodiscard]] std::string count_with_noun(std::size_t count, std::string_view word);

// Called by begin_run: an empty line, then "running <n> test(s)" with the shuffle seed, if any.
IoResult write_run_start(Output& out, std::size_t test_count,
                         std::optional<std::uint64_t> shuffle_seed);

// The test-mode phrase shown after a test's name, or empty for none: "must fail" for a test
// expected to fail, "compile fail" and "compile" for documentation tests that are only built.
[[nodiscard]] std::string_view test_mode_word(const TestCase& test);

// Appends "test <name>[ - <mode>] ... " (no line break). The name is padded with spaces to
// `name_width` bytes only when the test's pad_name is set (measured benchmarks).
void append_test_prefix(std::string& line, const TestCase& test, std::size_t name_width);

// The prefix alone, for a single-threaded run that shows it while the test runs.
IoResult write_test_prefix(Output& out, const TestCase& test, std::size_t name_width);

// The 60-second warning for a test that is still running; a line of its own.
IoResult write_slow_line(Output& out, const TestCase& test);

// One listed test: "<name>: <kind>".
IoResult write_list_entry(Output& out, const TestCase& test, std::string_view kind);

// A titled section with the captured output of each entry that has any (repaired to UTF-8),
// then the title again and the entries' names in byte order. The outputs are written from
// where they are, without a copy. When memory runs out on the way the section ends early with
// a note saying so, so that the summary that follows is still written.
IoResult write_output_section(Output& out, std::string_view title,
                              const std::vector<CollectedOutput>& entries);

// The closing "test result: ..." line and the empty line after it, from the tally's counts.
IoResult write_summary_line(Output& out, const RunTally& tally, bool coloured);

}  // namespace harness
