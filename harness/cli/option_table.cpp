#include "harness/cli/option_table.hpp"

#include <array>

#include "harness/cli/environment.hpp"

namespace harness {
namespace {

constexpr std::string_view color_help =
    "Configure coloring of output:\n"
    "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
    "always = always colorize output;\n"
    "never  = never colorize output;\n";

constexpr std::string_view format_help =
    "Configure formatting of output:\n"
    "pretty = Print verbose output;\n"
    "terse  = Display one character per test;\n"
    "json   = Output a json document;\n"
    "junit  = Output a JUnit document\n";

constexpr std::string_view unstable_help =
    "Enable options accepted only on experimental builds:\n"
    "unstable-options = Allow use of experimental features\n";

constexpr std::string_view report_time_help =
    "Show execution time of each test.\n"
    "Threshold values for colorized output can be configured via\n"
    "`KYN_TEST_TIME_UNIT`, `KYN_TEST_TIME_INTEGRATION` and\n"
    "`KYN_TEST_TIME_DOCUMENTATION` environment variables.\n"
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn time\n"
    "is 0.5 seconds, and the critical time is 2 seconds.\n"
    "Not available for --format=terse\n";

constexpr std::string_view ensure_time_help =
    "Treat excess of the test execution time limit as error.\n"
    "Threshold values for this option can be configured via\n"
    "`KYN_TEST_TIME_UNIT`, `KYN_TEST_TIME_INTEGRATION` and\n"
    "`KYN_TEST_TIME_DOCUMENTATION` environment variables.\n"
    "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
    "`CRITICAL_TIME` here means the limit that should not be exceeded by test.\n";

// The descriptions spell the variable names out; these keep them equal to the constants.
constexpr bool names_time_variables(std::string_view text) {
    return text.find(std::string_view(unit_time_variable)) != std::string_view::npos &&
           text.find(std::string_view(integration_time_variable)) != std::string_view::npos &&
           text.find(std::string_view(documentation_time_variable)) != std::string_view::npos;
}
static_assert(names_time_variables(report_time_help));
static_assert(names_time_variables(ensure_time_help));

using enum Arity;

constexpr std::array<OptionSpec, option_count> table{{
    {'\0', "include-ignored", "", "Run ignored and not ignored tests", Flag, false},
    {'\0', "ignored", "", "Run only ignored tests", Flag, false},
    {'\0', "force-run-in-process", "",
     "Run tests inside the harness process, even in builds where a failing test aborts the "
     "process",
     Flag, true},
    {'\0', "exclude-expected-failures", "", "Exclude the tests that are expected to fail", Flag,
     true},
    {'\0', "test", "", "Run tests and not benchmarks", Flag, false},
    {'\0', "bench", "", "Run benchmarks instead of tests", Flag, false},
    {'\0', "list", "", "List all tests and benchmarks", Flag, false},
    {'\0', "fail-fast", "", "Don't start new tests after the first failure", Flag, true},
    {'h', "help", "", "Display this message", Flag, false},
    {'\0', "logfile", "PATH", "Write logs to the specified file (deprecated)", Single, false},
    {'\0', "no-capture", "", "don't capture stdout/stderr of each task, allow printing directly",
     Flag, false},
    {'\0', "test-threads", "n_threads", "Number of threads used for running tests in parallel",
     Single, false},
    {'\0', "skip", "FILTER",
     "Skip tests whose names contain FILTER (this flag can be used multiple times)", Repeatable,
     false},
    {'q', "quiet", "",
     "Display one character per test instead of one line. Alias to --format=terse", Flag, false},
    {'\0', "exact", "", "Exactly match filters rather than by substring", Flag, false},
    {'\0', "color", "auto|always|never", color_help, Single, false},
    // Only the values json and junit are experimental; validation gates them.
    {'\0', "format", "pretty|terse|json|junit", format_help, Single, false},
    {'\0', "show-output", "", "Show captured stdout of successful tests", Flag, false},
    // The switch itself: not gated by itself, its build check comes first in validation.
    {'Z', "", "unstable-options", unstable_help, Single, false},
    {'\0', "report-time", "", report_time_help, Flag, true},
    {'\0', "ensure-time", "", ensure_time_help, Flag, true},
    {'\0', "shuffle", "", "Run tests in random order", Flag, true},
    {'\0', "shuffle-seed", "SEED",
     "Run tests in random order; seed the random number generator with SEED", Single, true},
    {'\0', "nocapture", "", "", Flag, false, false},
}};

static_assert(table[static_cast<std::size_t>(OptionId::Help)].letter == 'h');
static_assert(table[static_cast<std::size_t>(OptionId::Quiet)].letter == 'q');
static_assert(table[static_cast<std::size_t>(OptionId::UnstableOptions)].letter == 'Z');
static_assert(table[static_cast<std::size_t>(OptionId::ShuffleSeed)].word == "shuffle-seed");
static_assert(table[static_cast<std::size_t>(OptionId::Nocapture)].word == "nocapture");

}  // namespace

std::span<const OptionSpec, option_count> option_table() {
    return table;
}

const OptionSpec& option_spec(OptionId id) {
    return table[static_cast<std::size_t>(id)];
}

std::optional<OptionId> find_option_by_word(std::string_view word) {
    if (word.empty()) return std::nullopt;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].word == word) return static_cast<OptionId>(i);
    return std::nullopt;
}

std::optional<OptionId> find_option_by_letter(std::string_view letter) {
    if (letter.size() != 1 || letter[0] == '\0') return std::nullopt;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].letter == letter[0]) return static_cast<OptionId>(i);
    return std::nullopt;
}

}  // namespace harness
