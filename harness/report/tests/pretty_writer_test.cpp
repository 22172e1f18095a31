/*
 * Checks the human-readable console writer by comparing what reaches a RecordingOutput, which
 * shows colour changes as markers such as <fg1> and <reset>. A test drives the writer in the order
 * of a real run: begin_run, test_started and a finish for each test, then end_run, which prints
 * the collected output sections and the summary. The tally travels alongside and supplies the
 * summary's numbers. On one thread the line's prefix is written when a test starts; on several the
 * whole line waits for the result. The last tests break the output at one point after another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "harness/core/testing/test_cases.hpp"
#include "harness/report/report.hpp"
#include "harness/report/testing/writer_scenarios.hpp"
#include "harness/term/testing/recording_output.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;
using namespace harness::testing;

// The end of the result line for each ignored test of the suite, including the reason for ignoring
// it.
const std::string card_line = " ... ignored, requires exclusive access to a physical M730\n";

// --- The suite's own runs, whole outputs -------------------------------------------------------

TEST(PrettyWriter, PlainRunOfTheSuiteShowsThreeIgnoredTestsWhateverTheThreadCount) {
    // The lines follow the order in which the tests finish, and the names are not padded because
    // the width passed below is 0.
    const std::string expected =
        "\nrunning 3 tests\n"
        "test generated_compute_exchange_graph_runs_end_to_end" +
        card_line + "test generated_host_exchange_graph_runs_end_to_end" + card_line +
        "test generated_remote_tile_d2h_runs_end_to_end" + card_line +
        "\ntest result: ok. 0 passed; 0 failed; 3 ignored; 0 measured; 0 filtered out; "
        "finished in 0.00s\n\n";
    // Both modes must give the same final text, although one writes each line in two parts and the
    // other in one.
    for (const bool multi_threaded : {false, true}) {
        RecordingOutput out;
        auto writer = make_pretty_writer(out, settings(false, 0, multi_threaded, std::nullopt));
        RunTally tally;
        tally.total_planned = 3;
        ASSERT_EQ(writer->begin_run(3, std::nullopt), std::nullopt);
        for (const auto name : {compute_test, host_test, remote_test}) {
            const TestCase test = suite_test(name);
            ASSERT_EQ(writer->test_started(test), std::nullopt);
            // The test never sets the ignored count itself: finish updates the tally as it
            // reports, and the summary prints 3 from it.
            ASSERT_EQ(finish(*writer, tally, test, TestOutcome::ignored()), std::nullopt);
        }
        // About 1.2 ms, which two decimals show as 0.00s.
        tally.run_duration = 1234567ns;
        EXPECT_TRUE(end_run_ok(*writer, tally));
        EXPECT_EQ(out.text, expected) << "multi_threaded " << multi_threaded;
    }
}

// Tests removed by the filter are not part of the announced number: begin_run says 1 although the
// suite has 3, and the other 2 appear only in the summary.
TEST(PrettyWriter, FilteredRunCountsTheOtherTestsAsFilteredOut) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    tally.filtered_out_count = 2;
    tally.total_planned = 1;
    ASSERT_EQ(writer->begin_run(1, std::nullopt), std::nullopt);
    const TestCase test = suite_test(remote_test);
    ASSERT_EQ(writer->test_started(test), std::nullopt);
    ASSERT_EQ(finish(*writer, tally, test, TestOutcome::ignored()), std::nullopt);
    tally.run_duration = 4ms;
    EXPECT_TRUE(end_run_ok(*writer, tally));
    EXPECT_EQ(out.text,
              "\nrunning 1 test\n"
              "test generated_remote_tile_d2h_runs_end_to_end" +
                  card_line +
                  "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 2 filtered out; "
                  "finished in 0.00s\n\n");
}

// Passing TimeLimits, even with default values, is what turns on the durations after each result.
// The slow-test notice comes out as a line of its own before that test's result, which is possible
// because a run on several threads has no unfinished line on the screen.
TEST(PrettyWriter, ThreeThreadRunWithSlowTestAndTwoFailures) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, TimeLimits{}));
    const auto result = play_three_thread_run(*writer);
    // The value false says that the run was written completely but had failures; an output error
    // would be the other alternative of the result.
    EXPECT_EQ(result, (IoOr<bool>{false}));
    EXPECT_EQ(out.text,
              "\nrunning 3 tests\n"
              "test generated_host_exchange_graph_runs_end_to_end ... ok <41.207s>\n"
              "test generated_remote_tile_d2h_runs_end_to_end ... FAILED <43.950s>\n"
              "test generated_compute_exchange_graph_runs_end_to_end has been running for over "
              "60 seconds\n"
              "test generated_compute_exchange_graph_runs_end_to_end ... FAILED <75.031s>\n" +
                  three_thread_failure_sections +
                  "\ntest result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered "
                  "out; finished in 75.03s\n\n");
}

// The same run on a terminal with colour. The duration has its own colour, apart from the result
// word: the first test passed, so "ok" is <fg2>, but its 41 seconds are over the upper threshold
// and shown in <fg1>. The failure sections are the same constant as in the plain run, so they
// contain no colour.
TEST(PrettyWriter, ThreeThreadRunInColour) {
    RecordingOutput out(true);
    auto writer = make_pretty_writer(out, settings(true, 0, true, TimeLimits{}));
    EXPECT_EQ(play_three_thread_run(*writer), (IoOr<bool>{false}));
    EXPECT_EQ(out.text,
              "\nrunning 3 tests\n"
              "test generated_host_exchange_graph_runs_end_to_end ... "
              "<fg2>ok<reset><fg1> <41.207s><reset>\n"
              "test generated_remote_tile_d2h_runs_end_to_end ... "
              "<fg1>FAILED<reset><fg1> <43.950s><reset>\n"
              "test generated_compute_exchange_graph_runs_end_to_end has been running for over "
              "60 seconds\n"
              "test generated_compute_exchange_graph_runs_end_to_end ... "
              "<fg1>FAILED<reset><fg1> <75.031s><reset>\n" +
                  three_thread_failure_sections +
                  "\ntest result: <fg1>FAILED<reset>. 1 passed; 2 failed; 0 ignored; 0 measured; "
                  "0 filtered out; finished in 75.03s\n\n");
}

// A listing has no heading: begin_listing adds nothing to the text, and each entry is a name
// followed by the word given for its type.
TEST(PrettyWriter, ListingOfTheSuite) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, false, std::nullopt));
    ListingTally tally;
    ASSERT_EQ(writer->begin_listing(), std::nullopt);
    for (const auto name : {compute_test, host_test, remote_test}) {
        ASSERT_EQ(writer->list_entry(suite_test(name), "test"), std::nullopt);
        // The caller counts the entries and the writer only prints the totals, so the tally has to
        // be kept in step with the list_entry calls.
        ++tally.tests;
        ++tally.ignored;
    }
    ASSERT_EQ(writer->end_listing(tally), std::nullopt);
    EXPECT_EQ(out.text,
              "generated_compute_exchange_graph_runs_end_to_end: test\n"
              "generated_host_exchange_graph_runs_end_to_end: test\n"
              "generated_remote_tile_d2h_runs_end_to_end: test\n"
              "\n"
              "3 tests, 0 benchmarks\n");
}

// Only a count of exactly 1 takes the singular, and zero is plural. The blank line before the
// totals separates them from the entries, so it disappears when both counts are 0.
TEST(PrettyWriter, ListingTotalsNameEachCountInItsNumber) {
    struct Case {
        std::size_t tests, benchmarks;
        std::string expected;
    };
    const Case cases[] = {
        {0, 0, "0 tests, 0 benchmarks\n"},
        {1, 0, "\n1 test, 0 benchmarks\n"},
        {2, 1, "\n2 tests, 1 benchmark\n"},
        {0, 3, "\n0 tests, 3 benchmarks\n"},
    };
    for (const auto& c : cases) {
        // No entries are listed first: the closing line depends on the tally alone.
        RecordingOutput out;
        auto writer = make_pretty_writer(out, settings(false, 0, false, std::nullopt));
        ListingTally tally;
        tally.tests = c.tests;
        tally.benchmarks = c.benchmarks;
        tally.ignored = 5;  // never printed
        ASSERT_EQ(writer->end_listing(tally), std::nullopt);
        EXPECT_EQ(out.text, c.expected);
    }
}

// --- Run-start line ----------------------------------------------------------------------------

TEST(PrettyWriter, RunStartLineNounAndShuffleSeed) {
    // Whether a seed is printed depends on its presence and not on its value, so seed 0 still
    // shows. The largest 64-bit value checks that the seed is printed as an unsigned number.
    struct Case {
        std::size_t count;
        std::optional<std::uint64_t> seed;
        std::string expected;
    };
    const Case cases[] = {
        {0, std::nullopt, "\nrunning 0 tests\n"},
        {1, std::nullopt, "\nrunning 1 test\n"},
        {2, std::nullopt, "\nrunning 2 tests\n"},
        {3, 18446744073709551615ULL, "\nrunning 3 tests (shuffle seed: 18446744073709551615)\n"},
        {1, 0, "\nrunning 1 test (shuffle seed: 0)\n"},
    };
    for (const auto& c : cases) {
        RecordingOutput out;
        auto writer = make_pretty_writer(out, settings(true, 0, false, std::nullopt));
        ASSERT_EQ(writer->begin_run(c.count, c.seed), std::nullopt);
        // Comparing pieces instead of the joined text also shows that the line, seed included, is
        // sent out in one go.
        EXPECT_EQ(out.pieces, std::vector<std::string>{c.expected});
    }
}

// A run without tests counts as successful, and both the start line and the summary are still
// written.
TEST(PrettyWriter, RunOfNoTestsStillPrintsTheSummary) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, false, std::nullopt));
    RunTally tally;
    ASSERT_EQ(writer->begin_run(0, std::nullopt), std::nullopt);
    EXPECT_TRUE(end_run_ok(*writer, tally));  // no run duration: the line ends at "filtered out"
    EXPECT_EQ(out.text,
              "\nrunning 0 tests\n"
              "\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out\n\n");
}

// --- Result lines ------------------------------------------------------------------------------

// Strips the colour markers of RecordingOutput.
std::string without_colour(const std::string& text) {
    // Only the markers match. A duration such as " <1.500s>" also stands in angle brackets but has
    // neither "fg" with digits nor "reset" in it, so it stays.
    return std::regex_replace(text, std::regex("<fg[0-9]+>|<reset>"), "");
}

// The colour covers the result word together with any reason or time-limit remark, but not the
// name, the "must fail" note or the benchmark figures. A test that is expected to fail reports
// "ok" once its outcome is passed.
TEST(PrettyWriter, ResultWordsAndColoursForEachOutcome) {
    struct Case {
        TestCase test;
        TestOutcome outcome;
        std::string coloured;
    };
    const Case cases[] = {
        {make_test("t"), TestOutcome::passed(), "test t ... <fg2>ok<reset>\n"},
        {make_test("t"), TestOutcome::failed(), "test t ... <fg1>FAILED<reset>\n"},
        // The message shows only in the failures section.
        {make_test("t"), TestOutcome::failed_with("boom"), "test t ... <fg1>FAILED<reset>\n"},
        {make_test("t"), TestOutcome::time_limit_exceeded(),
         "test t ... <fg1>FAILED (time limit exceeded)<reset>\n"},
        {ignored_test("t", "waits for \"fixture\" hardware"), TestOutcome::ignored(),
         "test t ... <fg3>ignored, waits for \"fixture\" hardware<reset>\n"},
        {ignored_test("t", std::nullopt), TestOutcome::ignored(),
         "test t ... <fg3>ignored<reset>\n"},
        {expected_failure_test("t"), TestOutcome::passed(),
         "test t - must fail ... <fg2>ok<reset>\n"},
        {expected_failure_test("t"), TestOutcome::failed(),
         "test t - must fail ... <fg1>FAILED<reset>\n"},
        // An ignored test never shows the test-mode word.
        {[] {
             // Starts from a test that would show "must fail" and marks it ignored, so that the
             // two properties compete for the same line.
             TestCase test = expected_failure_test("t");
             test.ignored = true;
             return test;
         }(),
         TestOutcome::ignored(), "test t ... <fg3>ignored<reset>\n"},
        {measured_benchmark("t"), bench_outcome(1234, 56),
         "test t ... <fg6>bench<reset>:       1,234.00 ns/iter (+/- 56.00)\n"},
    };
    for (const auto& c : cases) {
        // Colour on a colour terminal; plain when colour is off or the terminal cannot do it.
        for (const auto& [terminal, coloured] :
             {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
            // Each case runs six times: three combinations of terminal and setting, each on one
            // thread and on several. A fresh output and tally per run keep the lines from adding
            // up.
            for (const bool multi_threaded : {false, true}) {
                RecordingOutput out(terminal);
                auto writer =
                    make_pretty_writer(out, settings(coloured, 0, multi_threaded, std::nullopt));
                RunTally tally;
                ASSERT_EQ(writer->test_started(c.test), std::nullopt);
                ASSERT_EQ(finish(*writer, tally, c.test, c.outcome), std::nullopt);
                // Colour needs both the setting and a capable terminal; with either missing, the
                // text must be identical except for the markers.
                const std::string expected =
                    terminal && coloured ? c.coloured : without_colour(c.coloured);
                EXPECT_EQ(out.text, expected)
                    << "terminal " << terminal << " coloured " << coloured;
            }
        }
    }
}

// On one thread the unfinished line tells the user which test is running now, so it has to be on
// the terminal before the result exists.
TEST(PrettyWriter, SingleThreadedRunShowsThePrefixWhileTheTestRuns) {
    RecordingOutput out(true);
    auto writer = make_pretty_writer(out, settings(true, 0, false, TimeLimits{}));
    RunTally tally;
    const TestCase test = make_test("t", TestKind::Integration);
    ASSERT_EQ(writer->test_started(test), std::nullopt);
    // Checked before finish is called; afterwards the joined text could not show when the prefix
    // was written.
    EXPECT_EQ(out.text, "test t ... ");
    ASSERT_EQ(finish(*writer, tally, test, TestOutcome::passed(), 700ms), std::nullopt);
    // The rest of the line, colours included, is one write.
    EXPECT_EQ(out.pieces,
              (std::vector<std::string>{"test t ... ", "<fg2>ok<reset><fg3> <0.700s><reset>\n"}));
    // Two writes for the whole line, although the second contains two coloured parts: they are
    // collected first and sent together. The 700ms fall between the integration thresholds of
    // 500ms and 1s, hence <fg3>.
    EXPECT_EQ(out.write_calls, 2U);
}

// With several tests running at once, a prefix written at the start could be followed by another
// test's result. The writer therefore stays silent until it can put out the complete line.
TEST(PrettyWriter, MultiThreadedRunWritesNothingOnStartAndTheWholeLineAtTheEnd) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    const TestCase test = make_test("t");
    ASSERT_EQ(writer->test_started(test), std::nullopt);
    EXPECT_EQ(out.write_calls, 0U);
    ASSERT_EQ(finish(*writer, tally, test, TestOutcome::failed_with("boom")), std::nullopt);
    EXPECT_EQ(out.pieces, (std::vector<std::string>{"test t ... FAILED\n"}));
    EXPECT_EQ(out.write_calls, 1U);
}

TEST(PrettyWriter, TimeAnnotationIsColouredByTheThresholdsOfTheTestsKind) {
    // Raises the integration thresholds to 2 s and 3 s, so that 1500ms, normally <fg1>, becomes
    // unremarkable and 2500ms gets the middle colour.
    TimeLimits slow_integration;
    slow_integration.integration = {2s, 3s};
    struct Case {
        TestKind kind;
        std::chrono::nanoseconds duration;
        TimeLimits limits;
        std::string annotation;  // with colour; without colour it is the same, unmarked
    };
    // Each threshold belongs to the range above it: an integration test at 499ms is unmarked,
    // 500ms is <fg3> and 1s is <fg1>. Unit tests change at 50ms and 100ms. For an unspecified kind
    // 1s is unmarked and 61s is only <fg3>. The colour is chosen before rounding, so 999999999ns
    // prints as 1.000s and still has the lower colour.
    const Case cases[] = {
        {TestKind::Integration, 1500ms, {}, "<fg1> <1.500s><reset>"},
        {TestKind::Integration, 1s, {}, "<fg1> <1.000s><reset>"},
        {TestKind::Integration, 500ms, {}, "<fg3> <0.500s><reset>"},
        {TestKind::Integration, 499ms, {}, " <0.499s>"},
        // Rounds to nearest, while the colour follows the unrounded duration.
        {TestKind::Integration, 999999999ns, {}, "<fg3> <1.000s><reset>"},
        {TestKind::Integration, 1499ns, {}, " <0.000s>"},
        {TestKind::Integration, 1500us, {}, " <0.002s>"},
        {TestKind::Unit, 100ms, {}, "<fg1> <0.100s><reset>"},
        {TestKind::Unit, 50ms, {}, "<fg3> <0.050s><reset>"},
        {TestKind::Unit, 49ms, {}, " <0.049s>"},
        {TestKind::Documentation, 600ms, {}, "<fg3> <0.600s><reset>"},
        {TestKind::Unspecified, 61s, {}, "<fg3> <61.000s><reset>"},
        {TestKind::Unspecified, 1s, {}, " <1.000s>"},
        {TestKind::Integration, 1500ms, slow_integration, " <1.500s>"},
        {TestKind::Integration, 2500ms, slow_integration, "<fg3> <2.500s><reset>"},
    };
    for (const auto& c : cases) {
        for (const bool coloured : {true, false}) {
            RecordingOutput out(true);
            auto writer = make_pretty_writer(out, settings(coloured, 0, true, c.limits));
            RunTally tally;
            // There is no test_started call: on several threads the result line does not depend on
            // one, since finish writes the name as well.
            ASSERT_EQ(
                finish(*writer, tally, make_test("t", c.kind), TestOutcome::passed(), c.duration),
                std::nullopt);
            const std::string ok = coloured ? "<fg2>ok<reset>" : "ok";
            // Switching colour off removes the markers but keeps the duration.
            const std::string annotation = coloured ? c.annotation : without_colour(c.annotation);
            EXPECT_EQ(out.text, "test t ... " + ok + annotation + "\n")
                << c.duration.count() << "ns coloured " << coloured;
        }
    }
}

// The duration belongs to the time limits: without them a measured 2s is not shown, for a pass or
// for a failure.
TEST(PrettyWriter, NoAnnotationWithoutTimeLimitsEvenWithADuration) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("a"), TestOutcome::passed(), 2s), std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("b"), TestOutcome::failed(), 2s), std::nullopt);
    EXPECT_EQ(out.text, "test a ... ok\ntest b ... FAILED\n");
}

// A test that ran out of time goes into a section of its own, so the ordinary "failures:" section
// is absent when there is no other failure. The summary makes no such distinction and counts it as
// failed.
TEST(PrettyWriter, TimeLimitFailureIsListedOnlyInItsOwnSection) {
    RecordingOutput out(true);
    TimeLimits limits;
    // The outcome passed to finish already says that the limit was exceeded, so the writer has
    // only to report it.
    limits.enforce = true;
    auto writer = make_pretty_writer(out, settings(true, 0, true, limits));
    RunTally tally;
    const TestCase test = make_test("slow_one", TestKind::Integration);
    ASSERT_EQ(
        finish(*writer, tally, test, TestOutcome::time_limit_exceeded(), 1200ms, "still working\n"),
        std::nullopt);
    EXPECT_FALSE(end_run_ok(*writer, tally));
    // The section's title appears twice, first above the captured output and then above the list
    // of names.
    EXPECT_EQ(out.text,
              "test slow_one ... <fg1>FAILED (time limit exceeded)<reset><fg1> <1.200s><reset>\n"
              "\nfailures (time limit exceeded):\n"
              "\n"
              "---- slow_one stdout ----\n"
              "still working\n"
              "\n"
              "\nfailures (time limit exceeded):\n"
              "    slow_one\n"
              "\ntest result: <fg1>FAILED<reset>. 0 passed; 1 failed; 0 ignored; 0 measured; "
              "0 filtered out\n\n");
}

// The time-limit failure arrives first but is printed last: the order of the sections is fixed and
// does not follow arrival.
TEST(PrettyWriter, BothFailureSectionsInOrder) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("late"), TestOutcome::time_limit_exceeded()),
              std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("broken"), TestOutcome::failed()), std::nullopt);
    // Drops the two result lines, so that the comparison covers only what end_run adds.
    out.text.clear();
    EXPECT_FALSE(end_run_ok(*writer, tally));
    EXPECT_EQ(out.text,
              "\nfailures:\n\nfailures:\n    broken\n"
              "\nfailures (time limit exceeded):\n\nfailures (time limit exceeded):\n    late\n"
              "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

// --- Benchmarks --------------------------------------------------------------------------------

TEST(PrettyWriter, BenchmarkLinesPadNamesToTheWidthInBytes) {
    // The width is the column for names, given to the writer through its settings before any test
    // is known to it.
    struct Case {
        TestCase test;
        std::size_t name_width;
        TestOutcome outcome;
        std::string expected;
    };
    // The time is right-aligned in 14 columns: "1,234.00" has 8 characters and gets 6 spaces,
    // "7.00" has 4 and gets 10. The width counts bytes, so a name with accented letters takes
    // fewer visible columns than a plain one of equal width. The throughput appears only where
    // bench_outcome is given one.
    const Case cases[] = {
        // One space from ": " and six of alignment.
        {measured_benchmark("copy_bench"), 10, bench_outcome(1234, 56),
         "test copy_bench ... bench:       1,234.00 ns/iter (+/- 56.00)\n"},
        {measured_benchmark("b"), 10, bench_outcome(1234, 56),
         "test b          ... bench:       1,234.00 ns/iter (+/- 56.00)\n"},
        // Not cut when longer than the width.
        {measured_benchmark("a_long_benchmark"), 5, bench_outcome(7, 0, 512),
         "test a_long_benchmark ... bench:           7.00 ns/iter (+/- 0.00) = 512 MB/s\n"},
        // "é" is two bytes: "é_bench" is 8 bytes long and needs one space to reach 9.
        {measured_benchmark("\xC3\xA9_bench"), 9, bench_outcome(1, 0),
         "test \xC3\xA9_bench  ... bench:           1.00 ns/iter (+/- 0.00)\n"},
        // Names are padded only for tests that ask for it.
        {make_test("plain"), 10, TestOutcome::passed(), "test plain ... ok\n"},
    };
    for (const auto& c : cases) {
        // Padding belongs to the prefix, which is written at different moments in the two modes,
        // so both are checked.
        for (const bool multi_threaded : {false, true}) {
            RecordingOutput out;
            auto writer = make_pretty_writer(
                out, settings(false, c.name_width, multi_threaded, TimeLimits{}));
            RunTally tally;
            ASSERT_EQ(writer->test_started(c.test), std::nullopt);
            ASSERT_EQ(finish(*writer, tally, c.test, c.outcome), std::nullopt);
            EXPECT_EQ(out.text, c.expected) << "multi_threaded " << multi_threaded;
        }
    }
}

// The width of 30 would add 29 spaces after "b" in a result line, but the notice is a sentence and
// has no column to align. It is also printed without any time limits set.
TEST(PrettyWriter, SlowLineNamesTheTestUnpadded) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 30, true, std::nullopt));
    ASSERT_EQ(writer->test_slow(measured_benchmark("b")), std::nullopt);
    EXPECT_EQ(out.text, "test b has been running for over 60 seconds\n");
}

// --- Output sections ---------------------------------------------------------------------------

TEST(PrettyWriter, SectionsSortNamesByBytesAndKeepBlocksInArrivalOrder) {
    // Output blocks keep the order in which the tests finished, and only the list of names is
    // sorted. The order is by byte value: "Z" is 0x5A, "a" is 0x61 and "é" begins with 0xC3, so
    // Zeta precedes alpha and the accented name comes last.
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("alpha"), TestOutcome::failed(), {}, "a out\n"),
              std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("Zeta"), TestOutcome::failed(), {}, "z out\n"),
              std::nullopt);
    // This test captured nothing, so it is in the list of names but has no block.
    ASSERT_EQ(finish(*writer, tally, make_test("\xC3\xA9t\xC3\xA9"), TestOutcome::failed()),
              std::nullopt);
    out.text.clear();
    EXPECT_FALSE(end_run_ok(*writer, tally));
    EXPECT_EQ(out.text,
              "\nfailures:\n\n"
              "---- alpha stdout ----\na out\n\n"
              "---- Zeta stdout ----\nz out\n\n"
              "\nfailures:\n"
              "    Zeta\n"
              "    alpha\n"
              "    \xC3\xA9t\xC3\xA9\n"
              "\ntest result: FAILED. 0 passed; 3 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

// Without captured text there are no headings such as "---- a stdout ----", and the second title
// follows the first directly. The names are still sorted, although b finished before a.
TEST(PrettyWriter, FailuresWithEmptyOutputsListOnlyTheirNames) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("b"), TestOutcome::failed()), std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("a"), TestOutcome::failed()), std::nullopt);
    out.text.clear();
    EXPECT_FALSE(end_run_ok(*writer, tally));
    EXPECT_EQ(out.text,
              "\nfailures:\n\nfailures:\n    a\n    b\n"
              "\ntest result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

// The byte \xFF cannot stand in UTF-8 text and is replaced by U+FFFD, which is the three bytes
// \xEF\xBF\xBD.
TEST(PrettyWriter, CapturedOutputIsRepairedAndTheFailureNoteEndsItsBlock) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("x"), TestOutcome::failed_with("it broke"), {},
                     "raw \xFF byte\n"),
              std::nullopt);
    out.text.clear();
    EXPECT_FALSE(end_run_ok(*writer, tally));
    // The message from failed_with appears here as "note:". A block without a message ends with a
    // blank line; here the note takes its place.
    EXPECT_EQ(out.text,
              "\nfailures:\n\n"
              "---- x stdout ----\nraw \xEF\xBF\xBD byte\nnote: it broke\n"
              "\nfailures:\n    x\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

// The last settings argument asks for the output of passing tests as well. They form a section of
// the same shape in front of the failures, in which "quiet" is listed by name only, because it
// captured nothing.
TEST(PrettyWriter, ShowOutputPrintsSuccessesBeforeFailures) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt, true));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("good"), TestOutcome::passed(), {}, "hi\n"),
              std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("quiet"), TestOutcome::passed()), std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("bad"), TestOutcome::failed(), {}, "oops\n"),
              std::nullopt);
    out.text.clear();
    EXPECT_FALSE(end_run_ok(*writer, tally));
    EXPECT_EQ(out.text,
              "\nsuccesses:\n\n---- good stdout ----\nhi\n\n\nsuccesses:\n    good\n    quiet\n"
              "\nfailures:\n\n---- bad stdout ----\noops\n\n\nfailures:\n    bad\n"
              "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

// With the setting on, the section is written even when nothing passed. Both of its halves, blocks
// and names, are then empty, so only their titles remain.
TEST(PrettyWriter, ShowOutputWithoutPassesPrintsTheTitleTwice) {
    RecordingOutput out;
    auto writer = make_pretty_writer(out, settings(false, 0, true, std::nullopt, true));
    RunTally tally;
    // No test is reported to the writer here, so the count for the summary is put into the tally
    // by hand.
    tally.ignored = 1;
    EXPECT_TRUE(end_run_ok(*writer, tally));
    EXPECT_EQ(out.text,
              "\nsuccesses:\n\nsuccesses:\n"
              "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

// Each line (and the block of captured outputs) is one flushed piece; the summary line, colour
// included, is one write.
TEST(PrettyWriter, EveryLineIsOneFlushedPieceAndTheBlockIsOnePiece) {
    // Several threads are set, so each result is a single piece too, and clearing the pieces
    // before end_run leaves only the closing ones.
    RecordingOutput out(true);
    auto writer = make_pretty_writer(out, settings(true, 0, true, std::nullopt));
    RunTally tally;
    ASSERT_EQ(finish(*writer, tally, make_test("a"), TestOutcome::failed(), {}, "1\n"),
              std::nullopt);
    ASSERT_EQ(finish(*writer, tally, make_test("b"), TestOutcome::failed(), {}, "2\n"),
              std::nullopt);
    tally.run_duration = 1500ms;
    out.pieces.clear();
    EXPECT_FALSE(end_run_ok(*writer, tally));
    // The two blocks share one piece, so output from elsewhere cannot land between them. The
    // summary stays whole even though its result word is coloured; 1500ms appears as 1.50s.
    EXPECT_EQ(out.pieces, (std::vector<std::string>{
                              "\nfailures:\n",
                              "\n---- a stdout ----\n1\n\n---- b stdout ----\n2\n\n",
                              "\nfailures:\n    a\n    b\n",
                              "\ntest result: <fg1>FAILED<reset>. 0 passed; 2 failed; 0 ignored; 0 "
                              "measured; 0 filtered out; finished in 1.50s\n\n",
                          }));
}

// --- Input/output errors -----------------------------------------------------------------------

TEST(PrettyWriter, AnOutputErrorEndsTheOperationAtOnceAndIsReturned) {
    // The callback creates its own writer and tally, so each call starts from nothing and writes
    // the same sequence. It must return at the first error, because any further call on the writer
    // would add output after the failure and spoil the check.
    expect_stops_at_each_failure([](Output& out) -> IoResult {
        // The settings are chosen to reach as many writing paths as possible: one thread for the
        // separate prefix, padding, durations and the output of passing tests.
        auto writer = make_pretty_writer(out, settings(true, 12, false, TimeLimits{}, true));
        RunTally tally;
        if (auto error = writer->begin_run(4, 7)) return error;
        const TestCase bench = measured_benchmark("bench");
        const TestCase good = make_test("good", TestKind::Integration);
        const TestCase bad = make_test("bad");
        const TestCase late = make_test("late");
        // The loop compares addresses to tell the four tests apart, so that each gets a different
        // outcome: measured, passed, failed with a message and out of time. Together they fill the
        // successes section and both failure sections in end_run.
        for (const auto* test : {&bench, &good, &bad, &late}) {
            if (auto error = writer->test_started(*test)) return error;
            // On one thread the notice arrives while the line for "bad" is still unfinished, which
            // adds a write between prefix and result.
            if (test == &bad) {
                if (auto error = writer->test_slow(*test)) return error;
            }
            const TestOutcome outcome = test == &bench  ? bench_outcome(5, 1, 9)
                                        : test == &good ? TestOutcome::passed()
                                        : test == &bad  ? TestOutcome::failed_with("no")
                                                        : TestOutcome::time_limit_exceeded();
            // The benchmark reports its own figures, so it gets no duration.
            const auto duration =
                test == &bench ? std::nullopt : std::optional<std::chrono::nanoseconds>(2s);
            if (auto error = finish(*writer, tally, *test, outcome, duration, "out\n"))
                return error;
        }
        tally.run_duration = 3s;
        // Keeps only the error, if there is one. The verdict false, expected here because two
        // tests fail, is not an error and must not be taken for one.
        return error_of(writer->end_run(tally));
    });
    // The listing has its own three calls and is checked separately, since it shares none of the
    // steps of a run.
    expect_stops_at_each_failure([](Output& out) -> IoResult {
        auto writer = make_pretty_writer(out, settings(false, 0, false, std::nullopt));
        ListingTally tally;
        tally.tests = 1;
        if (auto error = writer->begin_listing()) return error;
        if (auto error = writer->list_entry(make_test("a"), "test")) return error;
        return writer->end_listing(tally);
    });
}

// Each coloured piece of a run (result words, time annotations, the summary) failing in turn,
// in a run on one thread (the prefix was written when the test started) and on several (the
// prefix is part of the result line): what precedes the failing sequence is on the terminal.
TEST(PrettyWriter, AColourThatCannotBeExpandedStopsRightBeforeItsSequence) {
    // The thread mode moves the boundary between text that is already out and text still being
    // collected, so a failing colour leaves its mark at different places in the two modes.
    for (const bool multi_threaded : {false, true}) {
        SCOPED_TRACE(multi_threaded ? "several threads" : "one thread");
        expect_stops_at_each_colour_failure([multi_threaded](Output& out) -> IoResult {
            TimeLimits limits;
            // With unit thresholds of 1 s and 3 s the durations below meet both colours: 2s for
            // "warm" is in the middle range, 4s for "hot" and 5s for "slow" are above the upper
            // one.
            limits.unit = TimeThresholds{1s, 3s};
            auto writer = make_pretty_writer(out, settings(true, 6, multi_threaded, limits));
            RunTally tally;
            if (auto error = writer->begin_run(5, std::nullopt)) return error;
            const TestCase bench = measured_benchmark("bench");
            // One result for each coloured form of the line: a pass, a failure, an ignored test
            // with a reason, a benchmark and an exceeded time limit. Three of them add a coloured
            // duration.
            const struct {
                const TestCase test;
                TestOutcome outcome;
                std::optional<std::chrono::nanoseconds> duration;
            } results[] = {
                {make_test("warm"), TestOutcome::passed(), 2s},
                {make_test("hot"), TestOutcome::failed(), 4s},
                {ignored_test("skip", "why"), TestOutcome::ignored(), std::nullopt},
                {bench, bench_outcome(5, 1), std::nullopt},
                {make_test("slow"), TestOutcome::time_limit_exceeded(), 5s},
            };
            for (const auto& result : results) {
                // As in the test above, the first error ends the scenario, so nothing is written
                // after the sequence that failed.
                if (auto error = writer->test_started(result.test)) return error;
                if (auto error =
                        finish(*writer, tally, result.test, result.outcome, result.duration))
                    return error;
            }
            tally.run_duration = 1s;
            // end_run is included because the result word in the summary is coloured as well and
            // can be the one that fails.
            return error_of(writer->end_run(tally));
        });
    }
}

}  // namespace
}  // namespace harness
