/*
 * Runs parse_command_line in-process on lists of arguments and checks the exact record, error text
 * or help output that comes back. Argument lists normally pass through `parse`, which adds a
 * program name, and then through `parsed` when a record is expected or `describe` when the kind of
 * outcome or its message matters. The fixture clears the command line's environment variables
 * around each test, so the experimental build is refused unless a test or table row sets its
 * marker. Tests in which the parser may write capture the descriptor before parsing.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <string>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/cli/testing/clean_environment.hpp"
#include "tests/support/fd_capture.hpp"

namespace harness {
namespace {

using test_support::FdCapture;
using testing::CleanCliEnvironment;

// The parser takes the first element as the program name, so parse({"-q"}) hands it {"prog",
// "-q"}. The list is taken by value, which leaves the caller's rows unchanged for later failure
// messages.
ParseOutcome parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "prog");
    return parse_command_line(arguments);
}

// Turns the three kinds of outcome into one text, so a single comparison checks both the kind and
// the message. The "error: " prefix keeps a parser message from ever equalling one of the two
// markers.
std::string describe(const ParseOutcome& outcome) {
    if (std::holds_alternative<HelpShown>(outcome)) return "<help shown>";
    if (const auto* error = std::get_if<OptionError>(&outcome)) return "error: " + error->message;
    return "<parsed>";
}

// The brackets keep empty arguments and spaces visible in a failure message: {"-Z", ""} becomes
// "[-Z][]".
std::string join(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) text += "[" + argument + "]";
    return text;
}

// The environment member is built before each test body and destroyed after it, so a marker set by
// allow_experimental does not reach the next test.
class ParseTest : public ::testing::Test {
protected:
    // Parses and expects a record; the experimental build is allowed when `experimental`.
    static RunOptions parsed(const std::vector<std::string>& arguments) {
        const auto outcome = parse(arguments);
        // Null when the outcome is an error or the help. The check is an EXPECT because ASSERT
        // macros cannot be used in a function that returns a value; the default record returned
        // below lets the test go on without dereferencing null.
        const auto* options = std::get_if<RunOptions>(&outcome);
        EXPECT_NE(options, nullptr) << join(arguments) << " gave " << describe(outcome);
        return options ? *options : RunOptions{};
    }
    // This only makes the switch acceptable. The arguments must still contain -Z unstable-options
    // before a gated option passes.
    void allow_experimental() { environment.set("KYN_EXPERIMENTAL_BUILD", "1"); }

    CleanCliEnvironment environment;
};

// One rejected command line. `message` leaves out the "error: " prefix that `describe` adds, so
// the comparing loop puts it in front.
struct ErrorCase {
    std::vector<std::string> arguments;
    // Whether the experimental-build marker is set while this row is parsed; it does not add -Z to
    // the arguments.
    bool experimental_build;
    std::string message;
};

// One row per message of the failure table, plus the spellings that reach each message.
TEST_F(ParseTest, EveryRejectedCommandLineGivesItsExactMessage) {
    // The common ending of the messages for gated flags, options and formats. The refusal of -Z
    // itself is worded differently and is written out in its row.
    const std::string gate = "is only accepted on experimental builds with -Z unstable-options";
    // Some rows differ by one detail. "-Z=unstable-options" is refused because everything after
    // the letter is the value, "=" included, while "--Z=unstable-options" would drop it.
    // "--=value" has an empty name before its "=". "+000" is a valid number, so it gets the
    // message about 0 and not the one about digits. 18446744073709551616 is 2^64, one more than an
    // unsigned 64-bit number holds. The two bytes c3 a9 are one UTF-8 character and are reported
    // whole.
    const std::vector<ErrorCase> cases = {
        {{"--frobnicate"}, false, "Unrecognized option: 'frobnicate'"},
        {{"--frob=x=y"}, false, "Unrecognized option: 'frob'"},
        {{"--Help"}, false, "Unrecognized option: 'Help'"},
        {{"--hel"}, false, "Unrecognized option: 'hel'"},
        {{"-x"}, false, "Unrecognized option: 'x'"},
        {{"-qx"}, false, "Unrecognized option: 'x'"},
        {{"-H"}, false, "Unrecognized option: 'H'"},
        {{"--x"}, false, "Unrecognized option: 'x'"},
        {{"-\xc3\xa9"}, false, "Unrecognized option: '\xc3\xa9'"},
        {{"--=value"}, false, "Unrecognized option: ''"},
        {{"-h=1"}, false, "Unrecognized option: '='"},
        {{"--list=1"}, false, "Option 'list' does not take an argument"},
        {{"--list="}, false, "Option 'list' does not take an argument"},
        {{"--h=1"}, false, "Option 'h' does not take an argument"},
        {{"--nocapture=0"}, false, "Option 'nocapture' does not take an argument"},
        {{"--logfile"}, false, "Argument to option 'logfile' missing"},
        {{"--skip"}, false, "Argument to option 'skip' missing"},
        {{"-Z"}, true, "Argument to option 'Z' missing"},
        {{"--Z"}, true, "Argument to option 'Z' missing"},
        {{"-qZ"}, true, "Argument to option 'Z' missing"},
        {{"--exact", "--exact"}, false, "Option 'exact' given more than once"},
        {{"-h", "-h"}, false, "Option 'help' given more than once"},
        {{"-h", "--help"}, false, "Option 'help' given more than once"},
        {{"-q", "--q"}, false, "Option 'quiet' given more than once"},
        {{"-Z", "unstable-options", "-Zunstable-options"}, true, "Option 'Z' given more than once"},
        {{"--color", "auto", "--color=auto"}, false, "Option 'color' given more than once"},
        {{"--nocapture", "--nocapture"}, false, "Option 'nocapture' given more than once"},
        {{"-Z", "unstable-options"},
         false,
         "the option `Z` is only accepted on experimental builds"},
        {{"-Z", "unstable"}, true, "Unrecognized option to `Z`"},
        {{"-Z", ""}, true, "Unrecognized option to `Z`"},
        {{"-Z=unstable-options"}, true, "Unrecognized option to `Z`"},
        {{"--force-run-in-process"}, false, "The \"force-run-in-process\" flag " + gate},
        {{"--exclude-expected-failures"}, false, "The \"exclude-expected-failures\" flag " + gate},
        {{"--fail-fast"}, false, "The \"fail-fast\" flag " + gate},
        {{"--report-time"}, false, "The \"report-time\" flag " + gate},
        {{"--ensure-time"}, false, "The \"ensure-time\" flag " + gate},
        {{"--shuffle"}, false, "The \"shuffle\" flag " + gate},
        {{"--shuffle"}, true, "The \"shuffle\" flag " + gate},
        {{"--shuffle-seed", "1"}, false, "The \"shuffle-seed\" option " + gate},
        {{"-Zunstable-options", "--shuffle-seed", "x"},
         true,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"-Zunstable-options", "--shuffle-seed="},
         true,
         "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
         "string)"},
        {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
         true,
         "argument for --shuffle-seed must be a number (error: number too large to fit in target "
         "type)"},
        {{"-Zunstable-options", "--shuffle-seed", "-1"},
         true,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"--include-ignored", "--ignored"},
         false,
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--test-threads", "x"},
         false,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads="},
         false,
         "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
         "empty string)"},
        {{"--test-threads", "-1"},
         false,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "+"},
         false,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "++1"},
         false,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", " 1"},
         false,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--test-threads", "99999999999999999999"},
         false,
         "argument for --test-threads must be a number > 0 (error: number too large to fit in "
         "target type)"},
        {{"--test-threads", "0"}, false, "argument for --test-threads must not be 0"},
        {{"--test-threads", "+000"}, false, "argument for --test-threads must not be 0"},
        {{"--color", "purple"},
         false,
         "argument for --color must be auto, always, or never (was purple)"},
        {{"--color=Always"},
         false,
         "argument for --color must be auto, always, or never (was Always)"},
        {{"--color="}, false, "argument for --color must be auto, always, or never (was )"},
        {{"--format", "json"}, false, "The \"json\" format " + gate},
        {{"--format", "junit"}, false, "The \"junit\" format " + gate},
        {{"--format", "json", "--list"}, true, "The \"json\" format " + gate},
        {{"--format", "xml"},
         false,
         "argument for --format must be pretty, terse, json or junit (was xml)"},
        {{"--format=JSON"},
         true,
         "argument for --format must be pretty, terse, json or junit (was JSON)"},
    };
    for (const auto& row : cases) {
        // A fresh environment for each row keeps the marker set for one row from allowing the
        // build in the next.
        CleanCliEnvironment scoped;
        // Set to empty text on purpose: the marker counts by being present, whatever its value.
        // The next table uses "1".
        if (row.experimental_build) scoped.set("KYN_EXPERIMENTAL_BUILD", "");
        EXPECT_EQ(describe(parse(row.arguments)), "error: " + row.message) << join(row.arguments);
    }
}

// When several problems are present the earliest step wins, whatever the argument order.
TEST_F(ParseTest, TheFirstProblemInProcessingOrderIsReported) {
    const std::string gate = "is only accepted on experimental builds with -Z unstable-options";
    // Together the rows fix the order of the steps: tokenizing, duplicates, the -Z switch, the
    // gated options, then the values. Among the values, --shuffle-seed comes before
    // --test-threads, then --color, then --format. The --include-ignored and --ignored conflict is
    // also found before the thread count. The gate on the json format belongs to the --format
    // step, so it loses to that conflict and to a gated --shuffle-seed. Moving a check in the
    // parser changes which message a user sees and breaks a row here.
    const std::vector<ErrorCase> cases = {
        // Tokenizing before duplicates, duplicates only after the last argument.
        {{"--exact", "--exact", "--frobnicate"}, false, "Unrecognized option: 'frobnicate'"},
        {{"--exact", "--exact", "--logfile"}, false, "Argument to option 'logfile' missing"},
        // Duplicates in table order, not command-line order.
        {{"--exact", "--exact", "--list", "--list"}, false, "Option 'list' given more than once"},
        {{"--help", "--frobnicate"}, false, "Unrecognized option: 'frobnicate'"},
        {{"--help", "--help", "--color", "purple"}, false, "Option 'help' given more than once"},
        // Duplicates before validation.
        {{"--shuffle", "--list", "--list"}, false, "Option 'list' given more than once"},
        // An unknown letter stops the cluster before any of its letters takes effect.
        {{"-hx"}, false, "Unrecognized option: 'x'"},
        // The switch is checked first, then the gated options in table order.
        {{"--fail-fast", "-Z", "unstable-options"},
         false,
         "the option `Z` is only accepted on experimental builds"},
        {{"--fail-fast", "-Z", "nightly"}, true, "Unrecognized option to `Z`"},
        {{"--shuffle", "--fail-fast"}, false, "The \"fail-fast\" flag " + gate},
        {{"--exclude-expected-failures", "--force-run-in-process"},
         false,
         "The \"force-run-in-process\" flag " + gate},
        {{"--shuffle", "--exclude-expected-failures"},
         false,
         "The \"exclude-expected-failures\" flag " + gate},
        {{"--ensure-time", "--report-time"}, false, "The \"report-time\" flag " + gate},
        {{"--shuffle", "--ensure-time"}, false, "The \"ensure-time\" flag " + gate},
        {{"--shuffle-seed", "x", "--shuffle"}, false, "The \"shuffle\" flag " + gate},
        {{"--format", "json", "--shuffle-seed", "1"}, false, "The \"shuffle-seed\" option " + gate},
        // Then the values in their step order.
        {{"-Zunstable-options", "--test-threads", "0", "--shuffle-seed", "x"},
         true,
         "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
        {{"--test-threads", "0", "--include-ignored", "--ignored"},
         false,
         "the options --include-ignored and --ignored are mutually exclusive"},
        {{"--color", "purple", "--test-threads", "x"},
         false,
         "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
        {{"--format", "xml", "--color", "purple"},
         false,
         "argument for --color must be auto, always, or never (was purple)"},
        {{"--format", "json", "--color", "never", "--include-ignored", "--ignored"},
         false,
         "the options --include-ignored and --ignored are mutually exclusive"},
    };
    for (const auto& row : cases) {
        CleanCliEnvironment scoped;
        if (row.experimental_build) scoped.set("KYN_EXPERIMENTAL_BUILD", "1");
        EXPECT_EQ(describe(parse(row.arguments)), "error: " + row.message) << join(row.arguments);
    }
}

TEST_F(ParseTest, NoArgumentsGiveTheDefaults) {
    EXPECT_EQ(parsed({}), RunOptions{});
    // A list without even a program name is accepted too and gives the same defaults; this call
    // bypasses `parse`, which would add one.
    const auto outcome = parse_command_line({});
    ASSERT_TRUE(std::holds_alternative<RunOptions>(outcome));
    EXPECT_EQ(std::get<RunOptions>(outcome), RunOptions{});
    // The comparisons above hold whatever the defaults are, so the values themselves are pinned
    // here.
    const RunOptions defaults;
    EXPECT_EQ(defaults.format, ReportFormat::Pretty);
    EXPECT_EQ(defaults.color, ColorChoice::Auto);
    EXPECT_EQ(defaults.ignored_mode, IgnoredMode::Normal);
    EXPECT_TRUE(defaults.run_plain_tests);
    EXPECT_FALSE(defaults.run_benchmarks);
    EXPECT_FALSE(defaults.time_limits.has_value());
}

TEST_F(ParseTest, FreeArgumentsAndTheDoubleDash) {
    // The first "--" ends the options and is dropped. Everything after it is a filter, even
    // "--list", "-q" and a second "--", so neither the listing nor the terse format is switched
    // on.
    auto options = parsed({"foo", "--", "--list", "bar", "-q", "--"});
    EXPECT_EQ(options.filters, (std::vector<std::string>{"foo", "--list", "bar", "-q", "--"}));
    EXPECT_FALSE(options.list_only);
    EXPECT_EQ(options.format, ReportFormat::Pretty);

    // A lone "-" and an empty argument are filters, not options. A filter does not end the options
    // either: --exact still takes effect after three of them.
    options = parsed({"-", "", "a b", "--exact", "c"});
    EXPECT_EQ(options.filters, (std::vector<std::string>{"-", "", "a b", "c"}));
    EXPECT_TRUE(options.exact_match);
}

TEST_F(ParseTest, AValueIsTakenFromTheNextArgumentWhateverItLooksLike) {
    FdCapture err(STDERR_FILENO);  // --logfile warns
    // The option takes "--list" as its file name, so no listing is asked for.
    auto options = parsed({"--logfile", "--list"});
    EXPECT_EQ(options.log_file, "--list");
    EXPECT_FALSE(options.list_only);

    // Traced from the left: the first --skip takes "--", which therefore does not end the options;
    // "--skip=" gives an empty pattern; the next --skip takes "-q", so the format stays pretty;
    // "--skip=a=b" is split at its first "=" only. That leaves "x" as the one filter.
    options = parsed({"--skip", "--", "--skip=", "--skip", "-q", "--skip=a=b", "x"});
    EXPECT_EQ(options.skip_patterns, (std::vector<std::string>{"--", "", "-q", "a=b"}));
    EXPECT_EQ(options.filters, std::vector<std::string>{"x"});
    EXPECT_EQ(options.format, ReportFormat::Pretty);

    // One leading "+" and leading zeros are allowed. The last value is 2^64 - 1, the largest
    // accepted; it is parsed without loss.
    EXPECT_EQ(parsed({"--test-threads=+4"}).test_threads, 4u);
    EXPECT_EQ(parsed({"--test-threads", "007"}).test_threads, 7u);
    EXPECT_EQ(parsed({"--test-threads", "18446744073709551615"}).test_threads,
              std::size_t{18446744073709551615u});
}

TEST_F(ParseTest, LettersClustersAndOneLetterLongNames) {
    // Every spelling in the first loop carries -Z, which is refused while the marker is unset.
    allow_experimental();
    // -q then -Z with the rest of the cluster as its value.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"-qZunstable-options", "--shuffle"},
                                               {"-q", "-Z", "unstable-options", "--shuffle"},
                                               {"-qZ", "unstable-options", "--shuffle"},
                                               {"--q", "--Z", "unstable-options", "--shuffle"},
                                               {"--q", "--Z=unstable-options", "--shuffle"}}) {
        // Both effects are checked because each proves a different part: the terse format shows
        // that -q was taken from the cluster, and the shuffle shows that -Z received its whole
        // value, since --shuffle is gated.
        const auto options = parsed(arguments);
        EXPECT_EQ(options.format, ReportFormat::Terse) << join(arguments);
        EXPECT_TRUE(options.shuffle) << join(arguments);
    }
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--h"}, {"-h"}, {"-qh"}, {"--help"}}) {
        // Keeps the help text out of the test's own output; the destructor gives the descriptor
        // back at the end of each round.
        FdCapture out(STDOUT_FILENO);
        EXPECT_EQ(describe(parse(arguments)), "<help shown>") << join(arguments);
    }
}

TEST_F(ParseTest, HelpIsShownBeforeAnyValueIsExamined) {
    // The first two command lines would be rejected without the help option: a wrong color in one,
    // and a gated format, a zero thread count and a gated flag in the other. The third would only
    // warn.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--help", "--color=purple"},
             {"--format", "json", "-h", "--test-threads", "0", "--shuffle"},
             {"--logfile", "x", "--help"}}) {
        FdCapture out(STDOUT_FILENO);
        FdCapture err(STDERR_FILENO);
        EXPECT_EQ(describe(parse(arguments)), "<help shown>") << join(arguments);
        // `parse` supplied "prog", so the usage line must name it.
        EXPECT_EQ(out.finish(), help_text("prog"));
        EXPECT_EQ(err.finish(), "");  // no deprecation warning: --logfile was never examined
    }
}

TEST_F(ParseTest, QuietAndFormat) {
    // Needed by the json and junit lines only, which also pass the switch themselves.
    allow_experimental();
    EXPECT_EQ(parsed({"-q"}).format, ReportFormat::Terse);
    EXPECT_EQ(parsed({"--quiet"}).format, ReportFormat::Terse);
    // An explicit --format wins over -q, wherever each stands; -q only decides when no format is
    // given. The json line below checks the same with a gated format.
    EXPECT_EQ(parsed({"-q", "--format", "pretty"}).format, ReportFormat::Pretty);
    EXPECT_EQ(parsed({"--format=terse", "-q"}).format, ReportFormat::Terse);
    EXPECT_EQ(parsed({"--format=terse"}).format, ReportFormat::Terse);
    EXPECT_EQ(parsed({"-Zunstable-options", "--format", "json", "-q"}).format, ReportFormat::Json);
    EXPECT_EQ(parsed({"-Zunstable-options", "--format", "junit"}).format, ReportFormat::Junit);
    EXPECT_EQ(parsed({"--color", "always"}).color, ColorChoice::Always);
    EXPECT_EQ(parsed({"--color=never"}).color, ColorChoice::Never);
    EXPECT_EQ(parsed({"--color=auto"}).color, ColorChoice::Auto);
}

TEST_F(ParseTest, SelectionFlags) {
    // --bench alone turns the plain tests off; adding --test turns them on again beside the
    // benchmarks. --test alone changes nothing, so its record equals the defaults.
    auto options = parsed({"--bench"});
    EXPECT_FALSE(options.run_plain_tests);
    EXPECT_TRUE(options.run_benchmarks);
    options = parsed({"--bench", "--test"});
    EXPECT_TRUE(options.run_plain_tests);
    EXPECT_TRUE(options.run_benchmarks);
    EXPECT_EQ(parsed({"--test"}), RunOptions{});

    EXPECT_EQ(parsed({"--include-ignored"}).ignored_mode, IgnoredMode::Include);
    EXPECT_EQ(parsed({"--ignored"}).ignored_mode, IgnoredMode::Only);
    EXPECT_TRUE(parsed({"--list"}).list_only);
    EXPECT_TRUE(parsed({"--show-output"}).show_output);
    EXPECT_TRUE(parsed({"--nocapture"}).no_capture);
    EXPECT_TRUE(parsed({"--no-capture"}).no_capture);
    // Repeating one spelling is an error, but the two spellings are counted as separate options
    // and may be given together.
    EXPECT_TRUE(parsed({"--nocapture", "--no-capture"}).no_capture);
}

TEST_F(ParseTest, ExperimentalFlagsWithTheSwitch) {
    allow_experimental();
    // The seed is the largest unsigned 64-bit number with a "+" in front, so a parser that went
    // through a signed or narrower type would fail here.
    const auto options = parsed({"-Zunstable-options", "--fail-fast", "--force-run-in-process",
                                 "--exclude-expected-failures", "--shuffle", "--shuffle-seed",
                                 "+18446744073709551615"});
    EXPECT_TRUE(options.fail_fast);
    EXPECT_TRUE(options.force_in_process);
    EXPECT_TRUE(options.exclude_expected_failures);
    EXPECT_TRUE(options.shuffle);
    EXPECT_EQ(options.shuffle_seed, 18446744073709551615u);
    // Neither --report-time nor --ensure-time was given, so the record holds no limits.
    EXPECT_FALSE(options.time_limits.has_value());

    // The switch only opens the gate and leaves no trace in the record.
    const auto plain = parsed({"-Z", "unstable-options"});
    EXPECT_EQ(plain, RunOptions{});
}

TEST_F(ParseTest, LogfileWarnsOnStandardErrorWithoutLineEnd) {
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    const auto options = parsed({"--logfile", "out.txt"});
    EXPECT_EQ(options.log_file, "out.txt");
    // An exact comparison, so a newline added after the warning would fail it.
    EXPECT_EQ(err.finish(), "warning: `--logfile` is deprecated");
    EXPECT_EQ(out.finish(), "");
}

TEST_F(ParseTest, ARejectedCommandLineWritesNothing) {
    // Both captures stay open over the two calls below, so the empty results at the end cover
    // both. The first command line is refused for a value and the second while tokenizing. In
    // neither may the --logfile warning appear, so the parser must hold it back until the whole
    // command line is accepted.
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    EXPECT_EQ(describe(parse({"--logfile", "out.txt", "--color", "purple"})),
              "error: argument for --color must be auto, always, or never (was purple)");
    EXPECT_EQ(describe(parse({"--logfile", "out.txt", "--frobnicate"})),
              "error: Unrecognized option: 'frobnicate'");
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(out.finish(), "");
}

TEST_F(ParseTest, AFailedHelpWriteIsAnErrorNotSuccess) {
    // A second descriptor for standard output, from which it is restored after the parse.
    const int saved = ::dup(STDOUT_FILENO);
    // Checked before the close: without a duplicate there would be no way to bring standard output
    // back.
    ASSERT_GE(saved, 0);
    ::close(STDOUT_FILENO);  // writes to fd 1 now fail with EBADF
    // The outcome is only stored here. It is checked once standard output is restored, because a
    // failing check reports there.
    const auto outcome = parse({"--help"});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // rfind from position 0 can match only at the start, so this is a prefix test and any text
    // after the error number is left open. 9 is the value of EBADF on Linux.
    EXPECT_EQ(describe(outcome).rfind("error: io error when writing the help text: os error 9", 0),
              0u)
        << describe(outcome);
}

}  // namespace
}  // namespace harness
