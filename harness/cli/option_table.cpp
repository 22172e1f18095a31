/*
 * Holds the command line's options in a table checked at compile time, with lookups by id, word,
 * letter and choice value. A row's position is its OptionId: an id becomes a row by indexing, and
 * a search turns the index it finds back into an id by a cast. Adding, removing or moving a row
 * therefore means changing the enumeration to match. The help walks the same rows, so their order
 * is also its order. The tables have static lifetime, so the references and pointers handed out
 * stay valid.
 */
#include "harness/cli/option_table.hpp"

#include <algorithm>
#include <array>

#include "harness/cli/settings.hpp"

namespace harness {
namespace {

// Each table's order is the order of its values in the help.
constexpr OptionChoice color_choices[] = {
    {.value = "auto",
     .help_text = "colorize if stdout is a tty and tests are run on serially (default);",
     .setting = ColorChoice::Auto},
    {.value = "always", .help_text = "always colorize output;", .setting = ColorChoice::Always},
    {.value = "never", .help_text = "never colorize output;", .setting = ColorChoice::Never},
};

// The experimental mark sits on json and junit rather than on the format row, so pretty and terse
// stay free of it.
constexpr OptionChoice format_choices[] = {
    {.value = "pretty", .help_text = "Print verbose output;", .setting = ReportFormat::Pretty},
    {.value = "terse",
     .help_text = "Display one character per test;",
     .setting = ReportFormat::Terse},
    {.value = "json",
     .help_text = "Output a json document;",
     .setting = ReportFormat::Json,
     .experimental = true},
    {.value = "junit",
     .help_text = "Output a JUnit document",
     .setting = ReportFormat::Junit,
     .experimental = true},
};

// The switch's one value; -Z with it is what makes the experimental options accepted.
constexpr OptionChoice unstable_choices[] = {
    {.value = "unstable-options", .help_text = "Allow use of experimental features"},
};

// The help keeps these newlines as breaks and wraps longer lines again at 54 bytes: the second
// line has 59, so its last two words move to a row of their own. The final newline adds no blank
// row.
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
    // Each name is sought as a substring, so renaming a variable without editing both texts stops
    // the build. The wording about units and format is not checked.
    return text.find(std::string_view(unit_time_variable)) != std::string_view::npos &&
           text.find(std::string_view(integration_time_variable)) != std::string_view::npos &&
           text.find(std::string_view(documentation_time_variable)) != std::string_view::npos;
}
static_assert(names_time_variables(report_time_help));
static_assert(names_time_variables(ensure_time_help));

using enum Arity;

// Rows must stand in the order of OptionId. Too many rows fail to compile, but too few would by
// themselves only leave blank rows at the end.
constexpr std::array<OptionSpec, option_count> table{{
    {.word = "include-ignored", .help_text = "Run ignored and not ignored tests"},
    {.word = "ignored", .help_text = "Run only ignored tests"},
    {.word = "force-run-in-process",
     .help_text = "Run tests inside the harness process, even in builds where a failing test "
                  "aborts the process",
     .experimental = true},
    {.word = "exclude-expected-failures",
     .help_text = "Exclude the tests that are expected to fail",
     .experimental = true},
    {.word = "test", .help_text = "Run tests and not benchmarks"},
    {.word = "bench", .help_text = "Run benchmarks instead of tests"},
    {.word = "list", .help_text = "List all tests and benchmarks"},
    {.word = "fail-fast",
     .help_text = "Don't start new tests after the first failure",
     .experimental = true},
    {.letter = 'h', .word = "help", .help_text = "Display this message"},
    {.word = "logfile",
     .arity = Single,
     .value_hint = "PATH",
     .help_text = "Write logs to the specified file (deprecated)"},
    {.word = "no-capture",
     .help_text = "don't capture stdout/stderr of each task, allow printing directly"},
    {.word = "test-threads",
     .arity = Single,
     .value_hint = "n_threads",
     .help_text = "Number of threads used for running tests in parallel"},
    {.word = "skip",
     .arity = Repeatable,
     .value_hint = "FILTER",
     .help_text = "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    {.letter = 'q',
     .word = "quiet",
     .help_text = "Display one character per test instead of one line. Alias to --format=terse"},
    {.word = "exact", .help_text = "Exactly match filters rather than by substring"},
    {.word = "color",
     .arity = Single,
     .choices = color_choices,
     .help_text = "Configure coloring of output:"},
    {.word = "format",
     .arity = Single,
     .choices = format_choices,
     .help_text = "Configure formatting of output:"},
    {.word = "show-output", .help_text = "Show captured stdout of successful tests"},
    // The switch itself is not gated: validation checks the build before anything else.
    {.letter = 'Z',
     .arity = Single,
     .choices = unstable_choices,
     .help_text = "Enable options accepted only on experimental builds:"},
    {.word = "report-time", .help_text = report_time_help, .experimental = true},
    {.word = "ensure-time", .help_text = ensure_time_help, .experimental = true},
    {.word = "shuffle", .help_text = "Run tests in random order", .experimental = true},
    {.word = "shuffle-seed",
     .arity = Single,
     .value_hint = "SEED",
     .help_text = "Run tests in random order; seed the random number generator with SEED",
     .experimental = true},
    {.word = "nocapture", .listed = false},
}};

// The id must name an existing row, since the index is not range-checked at run time.
constexpr const OptionSpec& row(OptionId id) {
    return table[static_cast<std::size_t>(id)];
}
// Spot checks that rows and ids agree. A row inserted at the top without its enumerator breaks
// them, but swapping two unchecked neighbours, such as ensure-time and shuffle, would not.
static_assert(row(OptionId::Help).letter == 'h');
static_assert(row(OptionId::Quiet).letter == 'q');
static_assert(row(OptionId::UnstableOptions).letter == 'Z');
static_assert(row(OptionId::ShuffleSeed).word == "shuffle-seed");
static_assert(row(OptionId::NoCapture).word == "no-capture");
static_assert(row(OptionId::NoCaptureUnlisted).word == "nocapture");

// A choice is an accepted value, so only an option that takes a value has any, and the head of
// such an option shows its choices rather than a hint.
constexpr bool choices_fit_their_rows() {
    // The help shows the hint only when there are no choices, so a hint beside choices would never
    // be seen.
    return std::ranges::all_of(table, [](const OptionSpec& option) {
        return option.choices.empty() || (option.takes_value() && option.value_hint.empty());
    });
}
static_assert(choices_fit_their_rows());

// The parser reads each option's setting as one type; a choice of another would throw there.
template <class Setting>
constexpr bool every_choice_selects(OptionId id) {
    // An option without choices passes, as all_of is true for an empty range. The choices of -Z
    // name no setting, so that option is not asserted below.
    return std::ranges::all_of(row(id).choices, [](const OptionChoice& choice) {
        return std::holds_alternative<Setting>(choice.setting);
    });
}
static_assert(every_choice_selects<ColorChoice>(OptionId::Color));
static_assert(every_choice_selects<ReportFormat>(OptionId::Format));

}  // namespace

std::span<const OptionSpec, option_count> option_table() {
    return table;
}

const OptionSpec& option_spec(OptionId id) {
    return row(id);
}

// The word must match in full and in case, without its dashes. Unlisted rows are found too:
// nocapture gives NoCaptureUnlisted, not NoCapture.
std::optional<OptionId> find_option_by_word(std::string_view word) {
    // The row of -Z has no word, so an empty word would otherwise match it.
    if (word.empty()) return std::nullopt;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].word == word) return static_cast<OptionId>(i);
    return std::nullopt;
}

std::optional<OptionId> find_option_by_letter(std::string_view letter) {
    // Exactly one byte is accepted, so "hq" gives none. NUL marks a row without a letter and would
    // otherwise match the first of those, include-ignored.
    if (letter.size() != 1 || letter[0] == '\0') return std::nullopt;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].letter == letter[0]) return static_cast<OptionId>(i);
    return std::nullopt;
}

// Gives null when no choice equals the value, and for an option that has no choices. An
// experimental choice is returned like the others, so the caller has to look at its mark.
const OptionChoice* find_choice(OptionId id, std::string_view value) {
    for (const OptionChoice& choice : row(id).choices)
        if (choice.value == value) return &choice;
    return nullptr;
}

}  // namespace harness
