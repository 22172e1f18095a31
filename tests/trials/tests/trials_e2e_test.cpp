// The harness under rough treatment, end to end: harness_trials run by name, its whole report
// read back. The trial of a 400 MB report under a memory limit is slow, so it lives with the slow
// tests in tests/slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;

const std::string trials = KYN_TRIALS_PATH;

ProgramRun run_trials(std::vector<std::string> args, const ProgramOptions& options = {}) {
    args.insert(args.begin(), trials);
    return test_support::run_program(trials, args, options);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How many tests the trials hold, from their listing, so that a new trial changes no count here.
std::size_t trial_count() {
    const ProgramRun listing = run_trials({"--list", "--format", "terse"});
    std::size_t count = 0;
    for (std::size_t at = listing.out.find(": test\n"); at != std::string::npos;
         at = listing.out.find(": test\n", at + 1))
        ++count;
    return count;
}

// Where `text` starts in the trials' source, as a failure report names a place: "LINE:COLUMN".
std::string place_of(const std::string& text) {
    const std::string source = test_support::read_file(KYN_TRIALS_SOURCE);
    const std::size_t at = source.find(text);
    if (at == std::string::npos) return "<" + text + " not found>";
    const std::size_t line_start = source.rfind('\n', at) + 1;  // npos + 1 is 0
    const auto line = 1 + std::count(source.begin(), source.begin() + static_cast<long>(at), '\n');
    return std::to_string(line) + ":" + std::to_string(at - line_start + 1);
}

// The report of a failure in a thread a test started, from its first line to its message.
std::string child_report(const std::string& place_and_message) {
    return "thread '<unnamed>' failed at tests/trials/trials.cpp:" + place_and_message + "\n";
}

// A failure that ends a thread a test started fails that test, with its report in the test's
// output, and the run goes on to its summary: with capture on and off, one thread or two.
TEST(ThreadsATestStarts, FailTheTestNotTheRun) {
    struct Expected {
        std::string line;    // the test's result line
        std::string report;  // part of the report of its thread's failure
    };
    const std::vector<Expected> expected = {
        {"test child_check_fails ... FAILED", "child check failed\n"},
        {"test child_throws_exception ... FAILED", "child threw a runtime_error\n"},
        {"test child_throws_value ... FAILED",
         "the test threw a value of type `int`, which carries no message\n"},
        {"test grandchild_check_fails ... FAILED", "grandchild check failed\n"},
        {"test must_fail_by_child - must fail ... ok", "the child failed as planned\n"},
        {"test must_fail_by_child_with_needle - must fail ... ok", "a needle in the child\n"},
        {"test must_fail_by_child_without_needle - must fail ... FAILED",
         "only hay in the child\n"},
        {"test body_failure_counts_before_child - must fail ... FAILED",
         "the body's own failure\n"},
        {"test passes_after ... ok", ""},
    };
    for (const char* threads : {"1", "2"}) {
        for (const bool capture : {true, false}) {
            std::vector<std::string> args = {"--test-threads", threads, "child", "passes_after"};
            if (!capture) args.emplace_back("--no-capture");
            const ProgramRun run = run_trials(args);
            const std::string label =
                std::string("threads ") + threads + (capture ? "" : " no-capture");
            EXPECT_EQ(run.exit_code(), 101) << label << '\n' << run.out << run.err;
            EXPECT_TRUE(contains(run.out,
                                 "\ntest result: FAILED. 3 passed; 6 failed; 0 ignored; "
                                 "0 measured; " +
                                     std::to_string(trial_count() - 9) +
                                     " filtered out; finished in "))
                << label << '\n'
                << run.out;
            // The reports land where the failing thread prints: the output sections, or standard
            // error without capture.
            const std::string& reports = capture ? run.out : run.err;
            // One thread without capture shows a line's start before the test prints; its
            // whole lines are checked in the other runs.
            const bool whole_lines = capture || std::string(threads) != "1";
            for (const Expected& test : expected) {
                if (whole_lines) {
                    EXPECT_TRUE(contains(run.out, test.line + "\n")) << label << ": " << test.line;
                }
                // A passing test's output is not shown; an uncaptured report is always seen.
                const bool shown = !capture || test.line.ends_with("FAILED");
                if (!test.report.empty() && shown) {
                    EXPECT_TRUE(contains(reports, test.report)) << label << ": " << test.report;
                }
            }
            EXPECT_TRUE(
                contains(reports, child_report(place_of("KYN_FAIL(\"child check failed\")") +
                                               ":\nchild check failed")))
                << label << '\n'
                << reports;
            // An exception carries no place: its report names the position of the test's name.
            EXPECT_TRUE(contains(reports, child_report(place_of("child_throws_exception) {") +
                                                       ":\nchild threw a runtime_error")))
                << label << '\n'
                << reports;
            // A test expected to fail with a needle judges the child's message.
            EXPECT_TRUE(contains(run.out, "failure message: \"only hay in the child\"") || !capture)
                << label << '\n'
                << run.out;
            if (capture) {
                // The body went on after the join, and its own output follows the report.
                EXPECT_TRUE(contains(run.out,
                                     "---- child_check_fails stdout ----\n"
                                     "child_check_fails before\n" +
                                         child_report(place_of("KYN_FAIL(\"child check failed\")") +
                                                      ":\nchild check failed")))
                    << run.out;
                EXPECT_TRUE(contains(run.out, "child_check_fails after join\n")) << run.out;
            }
        }
    }
}

// A test that leaves std::cout and std::cerr broken or reformatted changes nothing for the
// next test: its output, its numbers and the harness's own failure report all come out as usual.
TEST(StandardStreams, EachTestStartsWithCleanStreams) {
    const std::string later_output = "number 255 and 3.14159\n    42\n";
    const std::string report = "reported although an earlier test broke std::cerr\n";
    for (const bool capture : {true, false}) {
        std::vector<std::string> args = {"--test-threads", "1", "--exact", "breaks_the_streams",
                                         "prints_after_broken_streams"};
        if (!capture) args.emplace_back("--no-capture");
        const ProgramRun run = run_trials(args);
        EXPECT_EQ(run.exit_code(), 101) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, later_output)) << run.out;
        EXPECT_TRUE(contains(capture ? run.out : run.err,
                             "thread 'prints_after_broken_streams' failed at "
                             "tests/trials/trials.cpp:"))
            << run.out << run.err;
        EXPECT_TRUE(contains(capture ? run.out : run.err, report)) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "\ntest result: FAILED. 1 passed; 1 failed;")) << run.out;
    }
}

// In a parallel run the streams' formats are reset only while no test runs, but their error
// state at every start: a test that left std::cout failed does not silence a test that starts
// while another still runs.
TEST(StandardStreams, ABrokenStreamSilencesNoTestStartedBesideAnother) {
    ProgramOptions options;
    options.env["KYN_TRIALS_SLEEP_MS"] = "1000";
    const ProgramRun run = run_trials({"--test-threads", "2", "--exact", "sleeps_then_passes",
                                       "breaks_the_streams", "prints_after_broken_streams"},
                                      options);
    EXPECT_EQ(run.exit_code(), 101) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "---- prints_after_broken_streams stdout ----\nnumber "))
        << run.out;
}

// Output of a thread outside its test (a pool an earlier test started, a thread left printing;
// the pool is ended by a failing job, so that the process can end)
// keeps off standard output while a machine-readable report owns it: there it goes to standard
// error, as the runners' output does, and the report reads back whole.
TEST(StrayOutput, GoesToStandardErrorWhileAReportOwnsStandardOutput) {
    struct Case {
        std::string format;
        std::vector<std::string> reader;
    };
    const Case cases[] = {
        {"json",
         {"/usr/bin/jq", "-e", "-n", "-R", "[inputs | fromjson | type == \"object\"] | all"}},
        {"junit", {"/usr/bin/xmllint", "--noout", "-"}},
    };
    ProgramOptions options;
    options.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    options.env["KYN_TRIALS_SLEEP_MS"] = "300";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const ProgramRun run =
            run_trials({"-Z", "unstable-options", "--format", c.format, "--test-threads", "1",
                        "--exact", "pool_starts", "pool_prints_later", "pool_fails_later",
                        "leaves_a_thread_printing", "sleeps_then_passes"},
                       options);
        EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
        EXPECT_FALSE(contains(run.out, "pool job of pool_prints_later")) << run.out;
        EXPECT_FALSE(contains(run.out, "stray line")) << run.out;
        EXPECT_TRUE(contains(run.err, "pool job of pool_prints_later\n")) << run.err;
        EXPECT_TRUE(contains(run.err, "stray line\n")) << run.err;
        ProgramOptions input;
        input.input = run.out;
        const ProgramRun read = test_support::run_program(c.reader.front(), c.reader, input);
        EXPECT_EQ(read.exit_code(), 0) << c.format << " does not read back:\n"
                                       << read.err << run.out;
    }
}

// A stack size the system refuses stops the run before its first test, naming the setting,
// instead of failing every thread start (or quietly running the tests on the main thread).
TEST(MinStackSetting, ASizeTheSystemRefusesStopsTheRunNamingIt) {
    for (const char* value : {"18446744073709551615", "99999999999999999"}) {
        ProgramOptions options;
        options.env["KYN_MIN_STACK"] = value;
        const ProgramRun run = run_trials({"--exact", "passes_after"}, options);
        EXPECT_EQ(run.exit_code(), 101) << value << '\n' << run.out << run.err;
        EXPECT_TRUE(contains(run.err, std::string("\nKYN_MIN_STACK is `") + value +
                                          "`, which the system refuses as a thread stack size: "))
            << run.err;
        EXPECT_FALSE(contains(run.out, "passes_after")) << run.out;
    }
    // A size the system takes runs as usual; one below its minimum is rounded up.
    for (const char* value : {"4194304", "1"}) {
        ProgramOptions options;
        options.env["KYN_MIN_STACK"] = value;
        const ProgramRun run = run_trials({"--exact", "passes_after"}, options);
        EXPECT_EQ(run.exit_code(), 0) << value << '\n' << run.out << run.err;
    }
}

}  // namespace
