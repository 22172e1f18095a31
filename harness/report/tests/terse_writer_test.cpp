/*
 * Drives the terse report writer with scripted test results and compares the recorded output,
 * character for character, with expected text. Where a test uses TerseRun, its constructor prints
 * the header, `result` starts and finishes one test while feeding the shared tally, and `end`
 * prints the summary from that tally. Tests that need a listing, the boundaries between written
 * chunks or injected errors build the writer by hand. The order of calls matters throughout,
 * because the writer carries the number of characters on the open line and the progress count from
 * one result to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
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

// Parentheses are needed in the body: braces would select the initializer-list constructor instead
// of repeating the character n times.
std::string dots(std::size_t n) {
    return std::string(n, '.');
}

// A terse run in progress: the writer, its output and the driver's tally.
struct TerseRun {
    // The parameters are ordered by how often tests change them, which is not the order `settings`
    // takes: there colour and name width come before threading. Check both lists when adding a
    // flag, since neighbouring bools swap without a compile error.
    explicit TerseRun(std::size_t planned, bool multi_threaded = true, bool coloured = false,
                      bool colour_terminal = false, std::size_t name_width = 0,
                      bool show_output = false)
        : out(colour_terminal),
          writer(make_terse_writer(
              out, settings(coloured, name_width, multi_threaded, std::nullopt, show_output))) {
        // The planned count is given twice: to the tally, which is handed over with later calls,
        // and to `begin_run` for the header. Checks here use EXPECT because a fatal ASSERT returns
        // from the function, which does not compile in a constructor.
        tally.total_planned = planned;
        EXPECT_EQ(writer->begin_run(planned, std::nullopt), std::nullopt);
    }
    // Goes through `result` for each pass, so every character also advances the tally that the
    // counter and summary depend on.
    void pass(std::size_t n = 1) {
        for (std::size_t i = 0; i < n; ++i) result(make_test("p"), TestOutcome::passed());
    }
    // Starts and finishes the test back to back, so no two tests overlap here. The fixed 3s is an
    // execution time that must not show up in terse output; NeverPrintsExecutionTimes relies on
    // it.
    void result(const TestCase& test, const TestOutcome& outcome, const std::string& output = {}) {
        EXPECT_EQ(writer->test_started(test), std::nullopt);
        EXPECT_EQ(finish(*writer, tally, test, outcome, 3s, output), std::nullopt);
    }
    // Prints the summary and yields the verdict: true when nothing failed, including runs with
    // only ignored tests or none at all.
    bool end() { return end_run_ok(*writer, tally); }

    // Must stay declared before `writer`: members are built in declaration order and destroyed in
    // reverse, so the output outlives the writer that was constructed on it.
    RecordingOutput out;
    std::unique_ptr<ReportWriter> writer;
    RunTally tally;
};

// --- The suite's own runs, whole outputs -------------------------------------------------------

TEST(TerseWriter, PlainRunOfTheSuite) {
    TerseRun run(3, false);
    for (const auto name : {compute_test, host_test, remote_test})
        run.result(suite_test(name), TestOutcome::ignored());
    // Setting a duration is what brings the "finished in" clause; runs that leave it unset end
    // after the filtered count. 2ms is shown as 0.00s with two decimals.
    run.tally.run_duration = 2ms;
    EXPECT_TRUE(run.end());
    EXPECT_EQ(run.out.text,
              "\nrunning 3 tests\n"
              "iii\n"
              "test result: ok. 0 passed; 0 failed; 3 ignored; 0 measured; 0 filtered out; "
              "finished in 0.00s\n\n");
}

TEST(TerseWriter, FilteredRunOfOneIgnoredTestBringsTheLoneIgnoredNote) {
    TerseRun run(1);
    // Set directly on the tally, since filtered tests never reach the writer as results. The note
    // still appears because one test was planned, whatever was filtered out.
    run.tally.filtered_out_count = 2;
    run.result(suite_test(remote_test), TestOutcome::ignored());
    run.tally.run_duration = 2ms;
    EXPECT_TRUE(run.end());
    EXPECT_EQ(run.out.text,
              "\nrunning 1 test\n"
              "i\n"
              "test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 2 filtered out; "
              "finished in 0.00s\n\n"
              "test: generated_remote_tile_d2h_runs_end_to_end, ignore_message: requires "
              "exclusive access to a physical M730\n\n");
}

TEST(TerseWriter, ThreeThreadRunWithSlowTestAndTwoFailures) {
    RecordingOutput out;
    auto writer = make_terse_writer(out, settings(false, 0, true));
    // The value false means the run failed while all output succeeded; an output error would be
    // the other state of IoOr and would not compare equal.
    EXPECT_EQ(play_three_thread_run(*writer), (IoOr<bool>{false}));
    EXPECT_EQ(
        out.text,
        "\nrunning 3 tests\n"
        ". 1/3\n"
        "generated_remote_tile_d2h_runs_end_to_end --- FAILED\n"
        "test generated_compute_exchange_graph_runs_end_to_end has been running for over "
        "60 seconds\n"
        "generated_compute_exchange_graph_runs_end_to_end --- FAILED\n" +
            three_thread_failure_sections +
            "\ntest result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in 75.03s\n\n");
}

TEST(TerseWriter, ListingHasNoTotalsLine) {
    RecordingOutput out;
    auto writer = make_terse_writer(out, settings(false, 0, false));
    ListingTally tally;
    ASSERT_EQ(writer->begin_listing(), std::nullopt);
    for (const auto name : {compute_test, host_test, remote_test}) {
        ASSERT_EQ(writer->list_entry(suite_test(name), "test"), std::nullopt);
        // Real totals are kept, so the missing totals line in the expected text is the terse
        // format's choice and not the result of an empty tally.
        ++tally.tests;
    }
    ASSERT_EQ(writer->list_entry(measured_benchmark("b"), "benchmark"), std::nullopt);
    ++tally.benchmarks;
    ASSERT_EQ(writer->end_listing(tally), std::nullopt);
    EXPECT_EQ(out.text,
              "generated_compute_exchange_graph_runs_end_to_end: test\n"
              "generated_host_exchange_graph_runs_end_to_end: test\n"
              "generated_remote_tile_d2h_runs_end_to_end: test\n"
              "b: benchmark\n");
}

// --- The counter -------------------------------------------------------------------------------

TEST(TerseWriter, A_FullLineHolds87CharactersThenTheCounter) {
    TerseRun run(100);
    run.pass(87);
    // Checked before another result arrives: the counter and newline are written together with the
    // 87th character, not put off until the 88th needs room.
    EXPECT_EQ(run.out.text, "\nrunning 100 tests\n" + dots(87) + " 87/100\n");
    run.pass();
    EXPECT_EQ(run.out.text, "\nrunning 100 tests\n" + dots(87) + " 87/100\n.");
}

TEST(TerseWriter, TwoHundredPassesMakeTwoFullLinesAndAnOpenOneTheSummaryCloses) {
    TerseRun run(200);
    // 200 = 87 + 87 + 26, so two counters appear and the last 26 characters stay open. The newline
    // that starts the summary ends that line, without a counter.
    run.pass(200);
    EXPECT_TRUE(run.end());
    EXPECT_EQ(run.out.text, "\nrunning 200 tests\n" + dots(87) + " 87/200\n" + dots(87) +
                                " 174/200\n" + dots(26) +
                                "\ntest result: ok. 200 passed; 0 failed; 0 ignored; 0 measured; "
                                "0 filtered out\n\n");
}

TEST(TerseWriter, FailureLinesAndTheCounter) {
    {  // First result: no counter before it; two in a row: none between them.
        TerseRun run(4);
        run.result(make_test("a"), TestOutcome::failed());
        run.result(make_test("b"), TestOutcome::failed_with("message not shown"));
        run.result(make_test("c"), TestOutcome::time_limit_exceeded());
        run.pass();
        EXPECT_EQ(run.out.text, "\nrunning 4 tests\na --- FAILED\nb --- FAILED\nc --- FAILED\n.");
    }
    {  // The counter that closes the characters does not count the failure yet; the next
       // line of characters starts afresh and its counter does.
        TerseRun run(90);
        // Two characters are open when the failure comes, so the line closes with 2/90. The
        // failure is then the third result, and 87 more passes make 3 + 87 = 90 at the next
        // counter.
        run.pass(2);
        run.result(make_test("f"), TestOutcome::failed());
        run.pass(87);
        EXPECT_EQ(run.out.text,
                  "\nrunning 90 tests\n.. 2/90\nf --- FAILED\n" + dots(87) + " 90/90\n");
    }
}

TEST(TerseWriter, IgnoredTestsCountLikePassedOnes) {
    TerseRun run(88);
    // 40 dots and 47 i's fill one line of 87, which shows that both kinds share the same width and
    // the same count.
    run.pass(40);
    for (int i = 0; i < 47; ++i)
        run.result(ignored_test("i", std::nullopt), TestOutcome::ignored());
    EXPECT_EQ(run.out.text, "\nrunning 88 tests\n" + dots(40) + std::string(47, 'i') + " 87/88\n");
}

TEST(TerseWriter, MeasuredBenchmarkLineLeavesTheCounterAlone) {
    // The name width of 10 equals the length of "copy_bench", so the expected line has no padding.
    TerseRun run(88, true, false, false, 10);
    run.pass(2);
    // The benchmark line follows the two open characters directly, with no newline or counter
    // first. Afterwards 2 + 85 = 87 characters complete the line, and the counter says 87 although
    // 88 results have finished.
    run.result(measured_benchmark("copy_bench"), bench_outcome(1234, 56, 20));
    run.pass(85);
    EXPECT_EQ(run.out.text,
              "\nrunning 88 tests\n.."
              "test copy_bench ... bench:       1,234.00 ns/iter (+/- 56.00) = 20 MB/s\n" +
                  dots(85) + " 87/88\n");
}

TEST(TerseWriter, SlowLineFollowsTheCharactersWithoutClosingTheirCount) {
    TerseRun run(90);
    // The slow notice interrupts the line after three characters but does not reset the width: 84
    // more reach 87 and bring the counter, even though they stand alone on their visible line.
    run.pass(3);
    ASSERT_EQ(run.writer->test_slow(make_test("s")), std::nullopt);
    run.pass(84);
    EXPECT_EQ(run.out.text, "\nrunning 90 tests\n...test s has been running for over 60 seconds\n" +
                                dots(84) + " 87/90\n");
}

TEST(TerseWriter, NeverPrintsExecutionTimes) {
    TerseRun run(2);
    run.result(make_test("p", TestKind::Integration), TestOutcome::passed());
    run.result(make_test("f", TestKind::Integration), TestOutcome::failed());
    EXPECT_EQ(run.out.text, "\nrunning 2 tests\n. 1/2\nf --- FAILED\n");
}

// --- Prefixes and benchmarks -------------------------------------------------------------------

TEST(TerseWriter, PrefixOnlyForMeasuredBenchmarksWhereTheyRun) {
    const TestCase bench = measured_benchmark("b");
    // Everything after the word "bench" is uncoloured, so this tail is the same in both halves
    // below and starts after the reset.
    const std::string line = ": " + format_bench_figures(bench_outcome(9, 1).summary, 0) + "\n";
    {  // Single-threaded: the prefix shows while the benchmark is measured.
        // Both halves give the same text when joined. Comparing `pieces` instead of `text` is what
        // reveals whether the prefix went out before the measurement or together with its result.
        RecordingOutput out(true);
        auto writer = make_terse_writer(out, settings(true, 5, false));
        RunTally tally;
        // A plain test writes nothing on start even with one thread, so the prefix depends on the
        // test being a measured benchmark as well as on threading.
        ASSERT_EQ(writer->test_started(make_test("plain")), std::nullopt);
        EXPECT_EQ(out.write_calls, 0U);
        ASSERT_EQ(writer->test_started(bench), std::nullopt);
        ASSERT_EQ(finish(*writer, tally, bench, bench_outcome(9, 1)), std::nullopt);
        EXPECT_EQ(out.pieces,
                  (std::vector<std::string>{"test b     ... ", "<fg6>bench<reset>" + line}));
    }
    {  // Multi-threaded: nothing on start, the whole line at the end.
        // With several threads, other results could land between a prefix and its figures, so the
        // line goes out in one piece.
        RecordingOutput out(true);
        auto writer = make_terse_writer(out, settings(true, 5, true));
        RunTally tally;
        ASSERT_EQ(writer->test_started(bench), std::nullopt);
        EXPECT_EQ(out.write_calls, 0U);
        ASSERT_EQ(finish(*writer, tally, bench, bench_outcome(9, 1)), std::nullopt);
        EXPECT_EQ(out.pieces,
                  (std::vector<std::string>{"test b     ... <fg6>bench<reset>" + line}));
    }
}

// --- Colour ------------------------------------------------------------------------------------

TEST(TerseWriter, ColoursOnAColourTerminalOnlyWhenAskedFor) {
    // Colour wraps the result characters and verdict words; counters, names and headings stay
    // plain. The failure has no captured output or message, so its details part is empty and just
    // the name is listed.
    const std::string coloured =
        "\nrunning 4 tests\n"
        "<fg2>.<reset><fg3>i<reset> 2/4\n"
        "f --- <fg1>FAILED<reset>\n"
        "<fg2>.<reset>"
        "\nfailures:\n\nfailures:\n    f\n"
        "\ntest result: <fg1>FAILED<reset>. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered "
        "out\n\n";
    const std::string plain =
        "\nrunning 4 tests\n.i 2/4\nf --- FAILED\n."
        "\nfailures:\n\nfailures:\n    f\n"
        "\ntest result: FAILED. 2 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out\n\n";
    // Colour needs both the terminal's ability and the request. The first pair has both and
    // expects colours; the other two each lack one and must give the plain text.
    for (const auto& [terminal, wanted] :
         {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
        TerseRun run(4, true, wanted, terminal);
        run.pass();
        run.result(ignored_test("i", std::nullopt), TestOutcome::ignored());
        run.result(make_test("f"), TestOutcome::failed());
        run.pass();
        EXPECT_FALSE(run.end());
        EXPECT_EQ(run.out.text, terminal && wanted ? coloured : plain)
            << "terminal " << terminal << " coloured " << wanted;
    }
    // With nothing planned the verdict is still ok, and the header is followed by a blank line
    // because the summary starts with its own newline.
    TerseRun ok_run(0, true, true, true);
    EXPECT_TRUE(ok_run.end());
    EXPECT_EQ(ok_run.out.text,
              "\nrunning 0 tests\n\ntest result: <fg2>ok<reset>. 0 passed; 0 failed; 0 ignored; 0 "
              "measured; 0 filtered out\n\n");
}

// --- Summary -----------------------------------------------------------------------------------

TEST(TerseWriter, TimeLimitFailuresGetNoSectionOfTheirOwn) {
    TerseRun run(1);
    // Output is supplied on purpose to show that it is dropped: the timeout counts as 1 failed and
    // prints its FAILED line, yet neither its name nor "late output" appears under the failure
    // headings.
    run.result(make_test("late"), TestOutcome::time_limit_exceeded(), "late output\n");
    EXPECT_FALSE(run.end());
    EXPECT_EQ(run.out.text,
              "\nrunning 1 test\nlate --- FAILED\n"
              "\nfailures:\n\nfailures:\n"
              "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

TEST(TerseWriter, ShowOutputPrintsSuccessesBeforeFailures) {
    TerseRun run(2, true, false, false, 0, true);
    run.result(make_test("good"), TestOutcome::passed(), "hi\n");
    // The byte 0xFF is not valid UTF-8, so it is expected back as EF BF BD, the encoding of the
    // replacement character U+FFFD. The failure message follows the captured output as a note.
    run.result(make_test("bad"), TestOutcome::failed_with("it broke"), "raw \xFF\n");
    EXPECT_FALSE(run.end());
    EXPECT_EQ(run.out.text,
              "\nrunning 2 tests\n. 1/2\nbad --- FAILED\n"
              "\nsuccesses:\n\n---- good stdout ----\nhi\n\n\nsuccesses:\n    good\n"
              "\nfailures:\n\n---- bad stdout ----\nraw \xEF\xBF\xBD\nnote: it broke\n"
              "\nfailures:\n    bad\n"
              "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered "
              "out\n\n");
}

TEST(TerseWriter, LoneIgnoredNoteOnlyForOnePlannedTestIgnoredWithAReason) {
    // Starts with a newline because the single "i" leaves its line open.
    const std::string summary_one =
        "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out\n\n";
    {
        TerseRun run(1);
        run.result(ignored_test("why_not", "no card"), TestOutcome::ignored());
        EXPECT_TRUE(run.end());
        EXPECT_EQ(run.out.text, "\nrunning 1 test\ni" + summary_one +
                                    "test: why_not, ignore_message: no card\n\n");
    }
    {
        TerseRun run(1);
        run.result(ignored_test("why_not", std::nullopt), TestOutcome::ignored());
        EXPECT_TRUE(run.end());
        EXPECT_EQ(run.out.text, "\nrunning 1 test\ni" + summary_one);
    }
    {
        // The same ignored test with a reason gets no note here, since two tests were planned.
        TerseRun run(2);
        run.result(ignored_test("why_not", "no card"), TestOutcome::ignored());
        run.pass();
        EXPECT_TRUE(run.end());
        EXPECT_EQ(run.out.text,
                  "\nrunning 2 tests\ni."
                  "\ntest result: ok. 1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered "
                  "out\n\n");
    }
}

// --- Input/output errors -----------------------------------------------------------------------

TEST(TerseWriter, AnOutputErrorEndsTheOperationAtOnceAndIsReturned) {
    // The writer and tally are created inside the callback, so each call starts from a fresh state
    // and repeats the same sequence of writes. An engaged optional means an error, and returning
    // it at once lets the helper see where the writer stopped.
    expect_stops_at_each_failure([](Output& out) -> IoResult {
        auto writer = make_terse_writer(out, settings(true, 4, false, std::nullopt, true));
        RunTally tally;
        if (auto error = writer->begin_run(1, 3)) return error;
        const TestCase bench = measured_benchmark("b");
        if (auto error = writer->test_started(bench)) return error;
        if (auto error = finish(*writer, tally, bench, bench_outcome(1, 1))) return error;
        // 88 passes go one past a full line: the 87th writes the counter and the 88th leaves a
        // character open for the later steps. Their output "x" is kept for the successes section,
        // as showing output is switched on.
        for (int i = 0; i < 88; ++i)
            if (auto error =
                    finish(*writer, tally, make_test("p"), TestOutcome::passed(), {}, "x\n"))
                return error;
        if (auto error = writer->test_slow(make_test("s"))) return error;
        if (auto error = finish(*writer, tally, make_test("f"), TestOutcome::failed(), {}, "y\n"))
            return error;
        if (auto error = finish(*writer, tally, ignored_test("i", "why"), TestOutcome::ignored()))
            return error;
        tally.run_duration = 1s;
        // `end_run` returns either a verdict or an error; `error_of` drops the verdict, as the
        // failed test makes it false without any output error.
        return error_of(writer->end_run(tally));
    });
    expect_stops_at_each_failure([](Output& out) -> IoResult {
        auto writer = make_terse_writer(out, settings(false, 0, false));
        RunTally tally;
        if (auto error = writer->begin_run(1, std::nullopt)) return error;
        if (auto error = finish(*writer, tally, ignored_test("i", "why"), TestOutcome::ignored()))
            return error;
        return error_of(writer->end_run(tally));  // ends with the lone-ignored note
    });
}

// Each coloured piece failing in turn: a character, a failure line after the counter that
// closes a line of characters, a benchmark line, the summary.
TEST(TerseWriter, AColourThatCannotBeExpandedStopsRightBeforeItsSequence) {
    // Both modes are needed because the coloured word of a benchmark comes after an already
    // written prefix with one thread, but in the middle of a single line with several.
    for (const bool multi_threaded : {false, true}) {
        SCOPED_TRACE(multi_threaded ? "several threads" : "one thread");
        expect_stops_at_each_colour_failure([multi_threaded](Output& out) -> IoResult {
            auto writer = make_terse_writer(out, settings(true, 4, multi_threaded));
            RunTally tally;
            if (auto error = writer->begin_run(4, std::nullopt)) return error;
            const TestCase bench = measured_benchmark("b");
            // The order matters: the pass and the ignored test leave two characters open, so the
            // failure has to write an uncoloured counter before its own colour, and it also turns
            // the summary's verdict into a coloured FAILED.
            const std::pair<TestCase, TestOutcome> results[] = {
                {make_test("p"), TestOutcome::passed()},
                {ignored_test("i", std::nullopt), TestOutcome::ignored()},
                {make_test("f"), TestOutcome::failed()},
                {bench, bench_outcome(1, 1)},
            };
            for (const auto& [test, outcome] : results) {
                if (auto error = writer->test_started(test)) return error;
                if (auto error = finish(*writer, tally, test, outcome)) return error;
            }
            return error_of(writer->end_run(tally));
        });
    }
}

}  // namespace
}  // namespace harness
