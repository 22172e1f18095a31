// The parsed settings of one invocation, and the parser that produces them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "harness/core/test_case.hpp"

namespace harness {

enum class IgnoredMode { Normal, Include, Only };
enum class ColorChoice { Auto, Always, Never };
enum class ReportFormat { Pretty = 0, Terse = 1, Json = 2, Junit = 3 };

// Warn and critical durations of one test kind; warn <= critical.
struct TimeThresholds {
    std::chrono::nanoseconds warn{};
    std::chrono::nanoseconds critical{};
    friend bool operator==(const TimeThresholds&, const TimeThresholds&) = default;
};

struct TimeLimits {
    bool enforce = false;  // a test that reaches its critical time fails
    TimeThresholds unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThresholds integration{std::chrono::milliseconds(500), std::chrono::seconds(1)};
    TimeThresholds documentation{std::chrono::milliseconds(500), std::chrono::seconds(1)};

    // The thresholds that apply to a test kind; Unspecified has fixed ones (60 s, 120 s).
    [[nodiscard]] TimeThresholds for_kind(TestKind kind) const;
    friend bool operator==(const TimeLimits&, const TimeLimits&) = default;
};

// One machine's part of a run split across machines: the tests whose position in the selected
// list (registration order, counted from 0) leaves `index` when divided by `total`.
struct Shard {
    std::uint64_t index = 0;
    std::uint64_t total = 1;
    friend bool operator==(const Shard&, const Shard&) = default;
};

struct RunOptions {
    bool list_only = false;
    std::vector<std::string> filters;
    bool exact_match = false;
    std::vector<std::string> skip_patterns;
    IgnoredMode ignored_mode = IgnoredMode::Normal;
    bool run_plain_tests = true;
    bool run_benchmarks = false;
    std::optional<std::string> log_file;
    bool no_capture = false;
    ColorChoice color = ColorChoice::Auto;
    ReportFormat format = ReportFormat::Pretty;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<std::size_t> test_threads;
    std::optional<TimeLimits> time_limits;
    bool fail_fast = false;
    bool show_output = false;
    bool force_in_process = false;
    bool exclude_expected_failures = false;
    // Set by the console driver from the sharding settings when a run starts; never parsed from
    // the command line, and never set for a listing.
    std::optional<Shard> shard;

    friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// The help text has been written to standard output.
struct HelpShown {};
// The command line was rejected; `message` is written as "error: <message>".
struct OptionError {
    std::string message;
};
using ParseOutcome = std::variant<HelpShown, OptionError, RunOptions>;

// Parses the arguments (argument 0 is the program path). Writes only the help text and the
// --logfile deprecation warning; stops the process on an invalid environment setting.
[[nodiscard]] ParseOutcome parse_command_line(const std::vector<std::string>& args);

// The help text for a program name, exactly as --help prints it.
[[nodiscard]] std::string help_text(const std::string& program);

}  // namespace harness
