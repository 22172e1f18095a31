/*
 * Pins the JSON-lines output of the writer that make_json_writer returns, for listings, runs,
 * benchmark figures and write errors. The tests drive the writer with hand-built test cases and
 * records, and a RecordingOutput keeps what it writes. The text is compared byte for byte, and
 * where Python is installed the listing and the full run are also parsed back and checked by key.
 * write_full_run and full_run_lines belong together: the first plays the run, the second is its
 * expected text, so a change to one needs the matching change to the other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "harness/core/testing/test_cases.hpp"
#include "harness/core/utf8.hpp"
#include "harness/report/json.hpp"
#include "harness/report/report.hpp"
#include "harness/report/testing/parser_oracle.hpp"
#include "harness/report/testing/writer_scenarios.hpp"
#include "harness/term/testing/recording_output.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;
using testing::finished_test;
using testing::ignored_test;
using testing::make_test;
using testing::pass_record;
using testing::RecordingOutput;

// Every event is one whole line in one write call, and the writer never flushes.
void expect_one_write_per_line(const RecordingOutput& out) {
    // Here `writes` holds the text of each write call, so a line split over two calls fails the
    // checks below even when the joined text is right.
    EXPECT_EQ(out.flushes, 0u);
    for (const std::string& write : out.writes) {
        // The first newline must also be the last byte, which rules out two lines in one write as
        // well as a raw newline left unescaped inside a string.
        EXPECT_EQ(write.find('\n'), write.size() - 1) << write;
        EXPECT_EQ(write.rfind("{ ", 0), 0u) << write;
        EXPECT_EQ(write.substr(write.size() - 3), " }\n") << write;
    }
}

// The positions of alpha and iota differ so that swapped fields show up, while omicron sets no
// position and must still print all four keys, as 0.
TEST(JsonWriter, WritesTheListing) {
    RecordingOutput out;
    auto writer = make_json_writer(out, {});
    TestCase alpha = make_test("alpha_passes");
    alpha.source_path = "tests/fixture/fixture.cpp";
    alpha.first_line = 12;
    alpha.first_column = 4;
    alpha.last_line = 12;
    alpha.last_column = 16;
    TestCase iota = ignored_test("iota_ignored_with_reason", "waits for \"fixture\" hardware");
    iota.source_path = "tests/fixture/fixture.cpp";
    iota.first_line = 30;
    iota.first_column = 4;
    iota.last_line = 30;
    iota.last_column = 28;
    TestCase omicron = make_test("omicron_bench");
    omicron.source_path = "tests/fixture/fixture.cpp";

    ASSERT_FALSE(writer->begin_listing());
    ASSERT_FALSE(writer->list_entry(alpha, "test"));
    ASSERT_FALSE(writer->list_entry(iota, "test"));
    ASSERT_FALSE(writer->list_entry(omicron, "benchmark"));
    // The tally holds 2 tests, 1 benchmark and 1 ignored. The ignored one is already among the
    // tests, so the expected total is 2 + 1 = 3, not 4.
    ASSERT_FALSE(writer->end_listing(ListingTally{2, 1, 1}));

    // The first line is 41 characters plus its newline, so the newline has to be part of the same
    // write.
    EXPECT_EQ(out.writes.at(0).size(), 42u);
    EXPECT_EQ(out.text,
              R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "alpha_passes", "ignore": false, "ignore_message": "", "source_path": "tests/fixture/fixture.cpp", "start_line": 12, "start_col": 4, "end_line": 12, "end_col": 16 }
{ "type": "test", "event": "discovered", "name": "iota_ignored_with_reason", "ignore": true, "ignore_message": "waits for \"fixture\" hardware", "source_path": "tests/fixture/fixture.cpp", "start_line": 30, "start_col": 4, "end_line": 30, "end_col": 28 }
{ "type": "benchmark", "event": "discovered", "name": "omicron_bench", "ignore": false, "ignore_message": "", "source_path": "tests/fixture/fixture.cpp", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, "total": 3, "ignored": 1 }
)");
    expect_one_write_per_line(out);

    // The byte comparison above has already run by this point, so a machine without Python skips
    // only the parsing half.
    if (!test_support::has_program(testing::python)) GTEST_SKIP() << "needs /usr/bin/python3";
    const testing::JsonLines parsed = testing::parse_json_lines(out.text);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.lines.size(), 5u);
    // The expected values carry a type letter before the colon (b, s, i or f), so a number written
    // as a quoted string would fail even with the right digits.
    EXPECT_EQ(testing::member(parsed.lines[1], "ignore"), "b:false");
    EXPECT_EQ(testing::member(parsed.lines[1], "ignore_message"), "s:");
    EXPECT_EQ(testing::member(parsed.lines[2], "ignore"), "b:true");
    EXPECT_EQ(testing::member(parsed.lines[2], "ignore_message"),
              "s:waits for \"fixture\" hardware");
    EXPECT_EQ(testing::member(parsed.lines[2], "end_col"), "i:28");
    EXPECT_EQ(testing::member(parsed.lines[4], "total"), "i:3");
}

// The two lines order their keys differently: "started" puts the event before the name, the result
// puts the name before the event. The Integration kind leaves no trace in either line.
TEST(JsonWriter, WritesTheSuitesIgnoredTestAsDocumented) {
    RecordingOutput out;
    auto writer = make_json_writer(out, {});
    const TestCase test =
        ignored_test("generated_compute_exchange_graph_runs_end_to_end",
                     "requires exclusive access to a physical M730", TestKind::Integration);
    ASSERT_FALSE(writer->test_started(test));
    ASSERT_FALSE(pass_record(*writer, finished_test(test, TestOutcome::ignored(), std::nullopt, ""),
                             RunTally{}));
    EXPECT_EQ(
        out.text,
        R"({ "type": "test", "event": "started", "name": "generated_compute_exchange_graph_runs_end_to_end" }
{ "type": "test", "name": "generated_compute_exchange_graph_runs_end_to_end", "event": "ignored", "message": "requires exclusive access to a physical M730" }
)");
}

// The raw output of the fixture's xi test: invalid UTF-8, escape, quotes, reverse solidus,
// tab, CDATA terminator and two lines.
const std::string xi_output = "raw \xFF byte \x1b[1m \"q\" \\ tab\t ]]> <?pi\nsecond line\n";
// Valid UTF-8 throughout, unlike xi_output, so after escaping and parsing it must come back
// exactly as it is here. The quotes, backslash, tab, escape and DEL bytes each need escaping on
// the way.
const std::string psi_name = "psi \"q\" \\ <&>\t \xC3\xA9\x1b\x7f";

// A run with every outcome; the tally handed to test_finished does not matter except for
// show_output, which is off.
void write_full_run(ReportWriter& writer) {
    // The ASSERT macros return from this function only, which is why it returns void; after a
    // failure here the calling test carries on and compares the incomplete output.
    const RunTally tally;
    const TestCase alpha = make_test("alpha_passes");
    ASSERT_FALSE(writer.begin_run(11, 42));
    ASSERT_FALSE(writer.test_started(alpha));
    // Slow is a notice, not a result: it prints event "timeout" and adds nothing to the tally. It
    // is separate from the time limit further down, which prints a failed result with a reason.
    ASSERT_FALSE(writer.test_slow(make_test("lambda_sleeps")));
    // The captured text must not appear in the expected line, because the test passed and
    // show_output is off.
    ASSERT_FALSE(pass_record(
        writer, finished_test(alpha, TestOutcome::passed(), std::nullopt, "alpha says hi\n"),
        tally));
    // 1'500'000ns is 0.0015 s, the exec_time expected for this line; records given std::nullopt
    // have no exec_time key.
    ASSERT_FALSE(pass_record(writer,
                             finished_test(make_test("beta_fails"), TestOutcome::failed(),
                                           1'500'000ns, "beta before failure\n"),
                             tally));
    ASSERT_FALSE(
        pass_record(writer,
                    finished_test(make_test("gamma_returns_error"),
                                  TestOutcome::failed_with("gamma returned an error"), 2500ms, ""),
                    tally));
    // The message holds quotes, a tab and a newline, so it would break the line in two if messages
    // were not escaped like captured output.
    ASSERT_FALSE(pass_record(
        writer,
        finished_test(make_test("eta_needle_missing"),
                      TestOutcome::failed_with("only \"hay\"\there\nnext line"), std::nullopt, ""),
        tally));
    ASSERT_FALSE(pass_record(
        writer,
        finished_test(make_test("xi_raw_output"), TestOutcome::failed(), std::nullopt, xi_output),
        tally));
    ASSERT_FALSE(pass_record(
        writer,
        finished_test(make_test("slow_one"), TestOutcome::time_limit_exceeded(), 1s, "late\n"),
        tally));
    ASSERT_FALSE(pass_record(writer,
                             finished_test(ignored_test("kappa_ignored", std::nullopt),
                                           TestOutcome::ignored(), std::nullopt, ""),
                             tally));
    ASSERT_FALSE(pass_record(
        writer,
        finished_test(ignored_test("iota_ignored_with_reason", "waits for \"fixture\" hardware"),
                      TestOutcome::ignored(), std::nullopt, ""),
        tally));
    // The expected deviation is the third argument minus the second, 3500.5 - 1000 = 2500.5. The
    // last argument, 9e6, shows up nowhere in the line.
    ASSERT_FALSE(pass_record(
        writer,
        finished_test(make_test("omicron_bench"),
                      TestOutcome::measured(testing::bench_summary(1500, 1000, 3500.5, 9e6), 1024),
                      std::nullopt, ""),
        tally));
    // A throughput of 0 means none is known: mib_per_second is left out rather than written as 0,
    // while a deviation of 0 is still written.
    ASSERT_FALSE(
        pass_record(writer,
                    finished_test(make_test("pi_bench_unmeasured"),
                                  TestOutcome::measured(testing::bench_summary(0.25, 0, 0, 0), 0),
                                  std::nullopt, ""),
                    tally));
    ASSERT_FALSE(pass_record(
        writer, finished_test(make_test(psi_name), TestOutcome::passed(), 7ns, ""), tally));

    // Set by hand, since the writer reports the tally it is given. The counts match the records
    // above: 2 + 5 + 2 + 2 = 11, the number announced by begin_run, with the time limit case among
    // the failed. The 3 filtered out come on top of the 11.
    RunTally final_tally;
    final_tally.passed = 2;
    final_tally.failed = 5;
    final_tally.ignored = 2;
    final_tally.measured = 2;
    final_tally.filtered_out_count = 3;
    final_tally.run_duration = 12s + 345'678'901ns;
    const IoOr<bool> success = writer.end_run(final_tally);
    ASSERT_TRUE(std::holds_alternative<bool>(success));
    // end_run reports the run's success, so with 5 failures it yields false; that is a result, not
    // a write error.
    EXPECT_FALSE(std::get<bool>(success));
}

// The raw literals hold the JSON escapes as they appear in the output, so \n inside them is two
// characters. They are interrupted where real bytes are needed, because a raw literal does not
// interpret \x: once for the replacement character standing in for xi's 0xFF, once for the é in
// psi's name.
const std::string full_run_lines =
    R"({ "type": "suite", "event": "started", "test_count": 11, "shuffle_seed": 42 }
{ "type": "test", "event": "started", "name": "alpha_passes" }
{ "type": "test", "event": "timeout", "name": "lambda_sleeps" }
{ "type": "test", "name": "alpha_passes", "event": "ok" }
{ "type": "test", "name": "beta_fails", "event": "failed", "exec_time": 0.0015, "stdout": "beta before failure\n" }
{ "type": "test", "name": "gamma_returns_error", "event": "failed", "exec_time": 2.5, "message": "gamma returned an error" }
{ "type": "test", "name": "eta_needle_missing", "event": "failed", "message": "only \"hay\"\there\nnext line" }
{ "type": "test", "name": "xi_raw_output", "event": "failed", "stdout": "raw )"
    "\xEF\xBF\xBD"
    R"( byte \u001b[1m \"q\" \\ tab\t ]]> <?pi\nsecond line\n" }
{ "type": "test", "name": "slow_one", "event": "failed", "exec_time": 1, "stdout": "late\n", "reason": "time limit exceeded" }
{ "type": "test", "name": "kappa_ignored", "event": "ignored" }
{ "type": "test", "name": "iota_ignored_with_reason", "event": "ignored", "message": "waits for \"fixture\" hardware" }
{ "type": "bench", "name": "omicron_bench", "median": 1500, "deviation": 2500.5, "mib_per_second": 1024 }
{ "type": "bench", "name": "pi_bench_unmeasured", "median": 0.25, "deviation": 0 }
{ "type": "test", "name": "psi \"q\" \\ <&>\t )"
    "\xC3\xA9"
    R"(\u001b\u007f", "event": "ok", "exec_time": 0.000000007 }
{ "type": "suite", "event": "failed", "passed": 2, "failed": 5, "ignored": 2, "measured": 2, "filtered_out": 3, "exec_time": 12.345678901 }
)";

TEST(JsonWriter, WritesEveryOutcomeByteForByte) {
    RecordingOutput out;
    auto writer = make_json_writer(out, {});
    write_full_run(*writer);
    EXPECT_EQ(out.text, full_run_lines);
    // One start line, one started, one slow, 11 results and one end line make 15.
    EXPECT_EQ(out.writes.size(), 15u);
    expect_one_write_per_line(out);
}

// The same run read back by a real JSON parser and checked by key.
TEST(JsonWriter, EveryLineParsesAndReadsBackByKey) {
    if (!test_support::has_program(testing::python)) GTEST_SKIP() << "needs /usr/bin/python3";
    RecordingOutput out;
    auto writer = make_json_writer(out, {});
    write_full_run(*writer);
    const testing::JsonLines parsed = testing::parse_json_lines(out.text);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.lines.size(), 15u);
    const auto& lines = parsed.lines;
    using testing::keys;
    using testing::member;
    using Keys = std::vector<std::string>;

    // Keys are compared as a whole list, so an extra key fails as much as a missing one, and the
    // order counts too.
    EXPECT_EQ(keys(lines[0]), (Keys{"type", "event", "test_count", "shuffle_seed"}));
    EXPECT_EQ(member(lines[0], "shuffle_seed"), "i:42");
    EXPECT_EQ(keys(lines[1]), (Keys{"type", "event", "name"}));
    EXPECT_EQ(member(lines[2], "event"), "s:timeout");
    EXPECT_EQ(keys(lines[3]), (Keys{"type", "name", "event"}));
    EXPECT_EQ(keys(lines[4]), (Keys{"type", "name", "event", "exec_time", "stdout"}));
    EXPECT_EQ(member(lines[4], "exec_time"), "f:0.0015");
    EXPECT_EQ(member(lines[4], "stdout"), "s:beta before failure\n");
    EXPECT_EQ(member(lines[6], "message"), "s:only \"hay\"\there\nnext line");
    // The raw 0xFF cannot survive in JSON text, so the value read back equals the repaired output,
    // not the original bytes.
    EXPECT_EQ(member(lines[7], "stdout"), "s:" + repair_utf8(xi_output));
    EXPECT_EQ(keys(lines[8]), (Keys{"type", "name", "event", "exec_time", "stdout", "reason"}));
    // A whole number of seconds is written without a decimal point, so the parser reads it as an
    // integer.
    EXPECT_EQ(member(lines[8], "exec_time"), "i:1");
    EXPECT_EQ(member(lines[8], "reason"), "s:time limit exceeded");
    EXPECT_EQ(keys(lines[9]), (Keys{"type", "name", "event"}));
    EXPECT_EQ(member(lines[10], "message"), "s:waits for \"fixture\" hardware");
    EXPECT_EQ(keys(lines[11]), (Keys{"type", "name", "median", "deviation", "mib_per_second"}));
    EXPECT_EQ(member(lines[11], "deviation"), "f:2500.5");
    EXPECT_EQ(member(lines[11], "mib_per_second"), "i:1024");
    EXPECT_EQ(keys(lines[12]), (Keys{"type", "name", "median", "deviation"}));
    EXPECT_EQ(member(lines[13], "name"), "s:" + psi_name);
    // The line itself says 0.000000007; 7e-09 is how Python spells the same value once parsed.
    EXPECT_EQ(member(lines[13], "exec_time"), "f:7e-09");
    EXPECT_EQ(keys(lines[14]), (Keys{"type", "event", "passed", "failed", "ignored", "measured",
                                     "filtered_out", "exec_time"}));
    EXPECT_EQ(member(lines[14], "event"), "s:failed");
    EXPECT_EQ(member(lines[14], "exec_time"), "f:12.345678901");
}

TEST(JsonWriter, ShowsCapturedOutputOnlyWhereItBelongs) {
    struct Case {
        TestOutcome outcome;
        bool show_output;
        std::string output;
        bool has_stdout;
    };
    // A passed test needs both show_output and some output to get a stdout key, while a failed or
    // timed-out one needs only the output. Empty output gives no key in either case.
    const Case cases[] = {
        {TestOutcome::passed(), false, "word\n", false},
        {TestOutcome::passed(), true, "word\n", true},
        {TestOutcome::passed(), true, "", false},
        {TestOutcome::failed(), false, "word\n", true},
        {TestOutcome::failed(), false, "", false},
        {TestOutcome::failed_with("m"), false, "word\n", true},
        {TestOutcome::time_limit_exceeded(), false, "word\n", true},
    };
    for (const auto& c : cases) {
        RecordingOutput out;
        RunTally tally;
        WriterSettings settings;
        settings.show_output = c.show_output;
        ASSERT_FALSE(pass_record(*make_json_writer(out, settings),
                                 finished_test(make_test("t"), c.outcome, std::nullopt, c.output),
                                 tally));
        EXPECT_EQ(out.text.find(R"(, "stdout": "word\n")") != std::string::npos, c.has_stdout)
            << out.text;
        // Searches for the bare word as well, so that an empty or differently formatted stdout
        // entry is caught in the cases that expect none.
        EXPECT_EQ(out.text.find("stdout") != std::string::npos, c.has_stdout) << out.text;
    }
}

// Several megabytes of output, with characters, an invalid byte and "]]>" straddling the
// captured output's chunk boundaries (every MiB).
std::string large_output() {
    std::string text;
    const std::string line = "line \xC3\xA9 \"q\" \\ \t tab ]]> <?x\n";
    while (text.size() < (std::size_t{3} << 20)) text += line;
    // Replaces three bytes with three, so later offsets stay put. The character's first byte is
    // the last of the first MiB and its other two open the second, so repairing each chunk
    // separately would wrongly reject it.
    text.replace((std::size_t{1} << 20) - 1, 3, "\xE2\x82\xAC");
    text.replace((std::size_t{2} << 20) - 1, 3, "]]>");
    // Lands a few bytes past the second boundary and must turn into one replacement character.
    text[(std::size_t{2} << 20) + 7] = '\xFF';
    return text;
}

// A large output goes out in pieces, escaped chunk by chunk, yet as one line with the bytes of
// the whole escaped at once; the record's chunks are let go on the way.
TEST(JsonWriter, LargeOutputIsOneLineWrittenInPieces) {
    const std::string text = large_output();
    RecordingOutput out;
    // Kept in a named variable and handed straight to test_finished, so that its captured output
    // can be inspected after the call.
    FinishedTest record = finished_test(make_test("t"), TestOutcome::failed(), std::nullopt, text);
    ASSERT_FALSE(make_json_writer(out, {})->test_finished(record, RunTally{}));
    EXPECT_EQ(out.text, R"({ "type": "test", "name": "t", "event": "failed", "stdout": ")" +
                            escape_json(repair_utf8(text)) + "\" }\n");
    // One write per line holds only for small records, so expect_one_write_per_line is not used
    // here.
    EXPECT_GT(out.writes.size(), 1U);
    EXPECT_TRUE(record.captured_output.empty());
}

TEST(JsonWriter, RunStartCarriesTheSeedOnlyWhenShuffled) {
    RecordingOutput out;
    auto writer = make_json_writer(out, {});
    ASSERT_FALSE(writer->begin_run(0, std::nullopt));
    // This is 2^64 - 1, the largest seed the type can hold; passing through a double or a signed
    // integer would change its digits.
    ASSERT_FALSE(writer->begin_run(3, 18446744073709551615u));
    RunTally empty;
    // A tally with no failures counts as success even when nothing ran, and with no run duration
    // set the closing line has no exec_time.
    const IoOr<bool> success = writer->end_run(empty);
    ASSERT_TRUE(std::holds_alternative<bool>(success));
    EXPECT_TRUE(std::get<bool>(success));
    EXPECT_EQ(out.text, R"({ "type": "suite", "event": "started", "test_count": 0 }
{ "type": "suite", "event": "started", "test_count": 3, "shuffle_seed": 18446744073709551615 }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0 }
)");
}

// JSON has no spelling for NaN or infinity; the line must stay parseable.
TEST(JsonWriter, WritesNullForAFigureThatIsNotFinite) {
    RecordingOutput out;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ASSERT_FALSE(pass_record(
        *make_json_writer(out, {}),
        finished_test(make_test("odd_bench"),
                      TestOutcome::measured(testing::bench_summary(nan, 0, nan, nan), 0),
                      std::nullopt, ""),
        RunTally{}));
    EXPECT_EQ(out.text,
              R"({ "type": "bench", "name": "odd_bench", "median": null, "deviation": null }
)");
}

TEST(JsonWriter, ReturnsTheWriteError) {
    RecordingOutput out;
    out.fail_write_at = 1;
    // Every write from the first on fails, so each of the three calls below meets the error
    // itself.
    out.keep_failing = true;
    auto writer = make_json_writer(out, {});
    EXPECT_EQ(writer->begin_run(1, std::nullopt), IoResult(IoError{32}));
    // The writer does not stop after an error: it tries the next line as usual and returns that
    // attempt's own result.
    EXPECT_EQ(writer->test_started(make_test("t")), IoResult(IoError{32}));
    const IoOr<bool> end = writer->end_run(RunTally{});
    // On a failed write end_run returns the error in place of the success flag, so a caller must
    // check which one it holds before reading the flag.
    ASSERT_TRUE(std::holds_alternative<IoError>(end));
    EXPECT_EQ(std::get<IoError>(end), IoError{32});
    EXPECT_EQ(out.failed_writes, 3u);  // one attempt per line, nothing retried
}

}  // namespace
}  // namespace harness
