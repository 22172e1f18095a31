// The plain-text log file's format (--logfile): one line per result of a run, or per listed
// test. The console driver writes the lines; this is what they say.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// "<result> <name>[ <seconds>s]\n": the result in words (ok, failed, failed: message, ignored,
// ignored: reason, failed (time limit exceeded), or a benchmark's figures), the duration with
// three decimals when the run measured it.
[[nodiscard]] std::string log_line(const TestCase& test, const TestOutcome& outcome,
                                   std::optional<std::chrono::nanoseconds> duration);

// "<kind> <name>\n" for a listed test, `kind` being "test" or "benchmark".
[[nodiscard]] std::string listing_log_line(std::string_view kind, const TestCase& test);

}  // namespace harness
