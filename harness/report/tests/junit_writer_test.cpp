/*
 * Checks the JUnit XML writer by driving it through a run and comparing the document it leaves in
 * a RecordingOutput. The writer emits the XML declaration in begin_run, holds finished tests back,
 * and writes the rest in end_run, when the totals for the suite's attributes are known. A shared
 * scenario of twelve results feeds the byte-for-byte test and the three tests that hand the
 * document to outside XML tools. Those three are skipped where the tool is not installed. The rest
 * covers name splitting, large outputs and write errors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "harness/core/testing/test_cases.hpp"
#include "harness/core/utf8.hpp"
#include "harness/report/json.hpp"
#include "harness/report/junit_names.hpp"
#include "harness/report/report.hpp"
#include "harness/report/testing/parser_oracle.hpp"
#include "harness/report/testing/writer_scenarios.hpp"
#include "harness/report/xml.hpp"
#include "harness/term/testing/recording_output.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;
using testing::finished_test;
using testing::ignored_test;
using testing::make_test;
using testing::pass_record;
using testing::RecordingOutput;

// Has to stay above every_outcome_document, which is built from it at start-up: strings at
// namespace scope in one source file are initialised in the order of their definitions.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// A unit test's name is cut at its last "::" with the path going to the class name, a
// documentation test's at its first " - ", and an integration test's is never cut. The kind
// therefore decides before the text does: "a::b" gives class "a" as a unit test but stays whole
// under "integration".
TEST(JunitNames, SplitsTheNameByKind) {
    struct Case {
        std::string name;
        TestKind kind;
        JunitNames expected;
    };
    // The runs of colons pin down which "::" counts as the last one: pairs are taken from the left
    // without overlap. In "a:::b" the only pair starts at index 1, leaving ":b", whereas a search
    // from the right would leave "b" and class "a:". In "a::::b" the second pair starts at index
    // 3, so the class is "a::". Documentation names are also trimmed on both sides of the
    // separator, and fall back to "unknown" when there is none.
    const Case cases[] = {
        {"alpha_passes", TestKind::Unit, {"package", "alpha_passes"}},
        {"rho::nested::path_test", TestKind::Unit, {"rho::nested", "path_test"}},
        {"rho::path_test", TestKind::Unit, {"rho", "path_test"}},
        {"a::b:c", TestKind::Unit, {"a", "b:c"}},
        {"a:::b", TestKind::Unit, {"a", ":b"}},
        {"a::::b", TestKind::Unit, {"a::", "b"}},
        {"x::y:::z", TestKind::Unit, {"x::y", ":z"}},
        {"host_exchange_runs", TestKind::Integration, {"integration", "host_exchange_runs"}},
        {"a::b", TestKind::Integration, {"integration", "a::b"}},
        {"sigma - doc example", TestKind::Documentation, {"sigma", "doc example"}},
        {"  src/lib.cpp  -  item (line 3) ",
         TestKind::Documentation,
         {"src/lib.cpp", "item (line 3)"}},
        {"src/a.cpp - x - y", TestKind::Documentation, {"src/a.cpp", "x - y"}},
        {" no separator ", TestKind::Documentation, {"unknown", "no separator"}},
        {"upsilon_unspecified", TestKind::Unspecified, {"unknown", "upsilon_unspecified"}},
    };
    for (const auto& c : cases) EXPECT_EQ(junit_names(c.name, c.kind), c.expected) << c.name;
}

// The whole output for the suite's three tests, none of them run.
TEST(JunitWriter, WritesTheAllIgnoredSuiteAsDocumented) {
    // An ignored test leaves no testcase element; it shows only in the skipped count. With nothing
    // but ignored tests the suite element therefore holds just the two empty output elements.
    RecordingOutput out;
    auto writer = make_junit_writer(out, {});
    // The writer's calls return an optional error, so a false value means the step succeeded.
    ASSERT_FALSE(writer->begin_run(3, std::nullopt));
    EXPECT_EQ(out.text, declaration);
    for (const char* name : {"generated_host_exchange_graph_runs_end_to_end",
                             "generated_compute_exchange_graph_runs_end_to_end",
                             "remote_d2h_host_exchange_runs_end_to_end"}) {
        const TestCase test = ignored_test(name, "requires exclusive access to a physical M730",
                                           TestKind::Integration);
        ASSERT_FALSE(writer->test_started(test));
        ASSERT_FALSE(pass_record(
            *writer, finished_test(test, TestOutcome::ignored(), std::nullopt, ""), {}));
    }
    EXPECT_EQ(out.text, declaration);  // nothing more until the end
    // The final counts reach the writer through this tally, so it has to agree with the three
    // tests passed above.
    RunTally tally;
    tally.total_planned = 3;
    tally.ignored = 3;
    const IoOr<bool> success = writer->end_run(tally);
    ASSERT_TRUE(std::holds_alternative<bool>(success));
    // Ignored tests do not make a run fail: the verdict is true with zero passes.
    EXPECT_TRUE(std::get<bool>(success));
    EXPECT_EQ(
        out.text,
        R"(<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="3" skipped="3" ><system-out/><system-err/></testsuite></testsuites>
)");
}

const std::string xi_output = "raw \xFF byte \x1b[1m \"q\" \\ tab\t ]]> <?pi\nsecond line\n";
// The same idea for an attribute value, where quotes, angle brackets and the ampersand need
// entities. DEL (\x7f) is allowed in XML 1.0 and stays a raw byte, unlike ESC.
const std::string psi_name = "psi \"q\" \\ <&>\t \xC3\xA9\x1b\x7f";
// The tab and the newline matter because a parser turns literal ones in an attribute into spaces;
// only the references &#9; and &#10; bring them back intact.
const std::string eta_message = "only \"hay\"\there\nnext <line> & more";

// One finished test as the scenario feeds it to the writer. A missing duration is written as
// time="0".
struct Finished {
    TestCase test;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> duration;
    std::string output;
};

// The order is part of the contract: DocumentReadsBackThroughRealParsers addresses testcases by
// position. kappa_ignored is sixth here but is not written, so the results after it move up by one
// and omicron_bench becomes testcase 5. A result added or moved here also changes the tally, the
// expected document and the junitparser report.
std::vector<Finished> every_outcome() {
    return {
        {make_test("alpha_passes"), TestOutcome::passed(), std::nullopt, "alpha says hi\n"},
        {make_test("beta_fails"), TestOutcome::failed(), 1'500'000ns, "beta before failure\n"},
        {make_test("eta_needle_missing"), TestOutcome::failed_with(eta_message), std::nullopt, ""},
        {make_test("xi_raw_output"), TestOutcome::failed(), std::nullopt, xi_output},
        {make_test("slow_one"), TestOutcome::time_limit_exceeded(), 1s, "late\n"},
        {ignored_test("kappa_ignored", std::nullopt), TestOutcome::ignored(), std::nullopt,
         "kappa ran\n"},
        {make_test("omicron_bench"),
         TestOutcome::measured(testing::bench_summary(1500, 1000, 3500, 9e6), 1024), std::nullopt,
         ""},
        {make_test("rho::nested::path_test"), TestOutcome::passed(), 250ms, ""},
        {make_test("sigma - doc example", TestKind::Documentation), TestOutcome::passed(),
         std::nullopt, ""},
        {make_test("tau_integration", TestKind::Integration), TestOutcome::passed(), std::nullopt,
         ""},
        {make_test("upsilon_unspecified", TestKind::Unspecified), TestOutcome::passed(),
         std::nullopt, ""},
        {make_test(psi_name), TestOutcome::passed(), std::nullopt, ""},
    };
}

// Counted by hand from every_outcome: 6 passed, 4 failed, 1 ignored and 1 measured make the 12
// planned. The exceeded time limit of slow_one is one of the four failures.
RunTally every_outcome_tally() {
    RunTally tally;
    tally.total_planned = 12;
    tally.passed = 6;
    tally.failed = 4;
    tally.ignored = 1;
    tally.measured = 1;
    return tally;
}

// Plays the whole scenario and names the step that went wrong, so that a caller's comparison shows
// where it stopped. The expected answer is "failed": the writer did its work and reported a run
// with failing tests, which differs from "end_run failed", an output error.
std::string write_every_outcome(RecordingOutput& out) {
    auto writer = make_junit_writer(out, {});
    // The shuffle seed 7 leaves no trace in the document.
    if (writer->begin_run(12, 7)) return "begin_run failed";
    // The tally given with each result is empty; the counts in the document come from the one
    // handed to end_run.
    for (const Finished& f : every_outcome())
        if (pass_record(*writer, finished_test(f.test, f.outcome, f.duration, f.output),
                        RunTally{}))
            return "test_finished failed";
    const IoOr<bool> success = writer->end_run(every_outcome_tally());
    if (!std::holds_alternative<bool>(success)) return "end_run failed";
    return std::get<bool>(success) ? "succeeded" : "failed";
}

// Times are seconds without trailing zeros, so 1'500'000ns reads 0.0015 and 250ms reads 0.25,
// while the benchmark shows its 9e6 as 9000000. In captured output a newline closes the CDATA
// section, appears as &#xA; and opens another section, which is why text ending in a newline ends
// with an empty section. Output is missing for alpha_passes, which passed, and for slow_one, which
// timed out. Non-ASCII bytes sit in ordinary literals between the raw ones, because raw literals
// do not interpret escapes.
const std::string every_outcome_document =
    declaration +
    R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="4" tests="12" skipped="1" >)"
    R"(<testcase classname="package" name="alpha_passes" time="0"/>)"
    R"(<testcase classname="package" name="beta_fails" time="0.0015"><failure type="assert"/><system-out><![CDATA[beta before failure]]>&#xA;<![CDATA[]]></system-out></testcase>)"
    R"(<testcase classname="package" name="eta_needle_missing" time="0"><failure message="only &quot;hay&quot;&#9;here&#10;next &lt;line&gt; &amp; more" type="assert"/></testcase>)"
    R"(<testcase classname="package" name="xi_raw_output" time="0"><failure type="assert"/><system-out><![CDATA[raw )"
    "\xEF\xBF\xBD"
    R"( byte \u001b[1m "q" \ tab)"
    "\t"
    R"( ]]]]><![CDATA[> <]]><![CDATA[?pi]]>&#xA;<![CDATA[second line]]>&#xA;<![CDATA[]]></system-out></testcase>)"
    R"(<testcase classname="package" name="slow_one" time="1"><failure type="timeout"/></testcase>)"
    R"(<testcase classname="benchmark::package" name="omicron_bench" time="9000000" />)"
    R"(<testcase classname="rho::nested" name="path_test" time="0.25"/>)"
    R"(<testcase classname="sigma" name="doc example" time="0"/>)"
    R"(<testcase classname="integration" name="tau_integration" time="0"/>)"
    R"(<testcase classname="unknown" name="upsilon_unspecified" time="0"/>)"
    R"(<testcase classname="package" name="psi &quot;q&quot; \ &lt;&amp;&gt;&#9; )"
    "\xC3\xA9\\u001b\x7f"
    R"(" time="0"/>)"
    "<system-out/><system-err/></testsuite></testsuites>\n";

TEST(JunitWriter, WritesEveryOutcomeByteForByte) {
    RecordingOutput out;
    EXPECT_EQ(write_every_outcome(out), "failed");
    EXPECT_EQ(out.text, every_outcome_document);
    // The declaration, the head, one piece per written test, the closing pieces; one line.
    EXPECT_EQ(out.writes.size(), 1u + 1u + 11u + 1u);
    // The first newline is also the last byte, so there is no other: those in captured output and
    // messages were written as references.
    EXPECT_EQ(out.text.find('\n'), out.text.size() - 1);
}

// Runs the same two passing tests with the setting off and on. It affects only a test that
// captured something: "quiet" keeps its self-closing element both times, since empty output
// produces no system-out.
TEST(JunitWriter, ShowsPassingOutputOnlyWhenAsked) {
    for (const bool show_output : {false, true}) {
        RecordingOutput out;
        WriterSettings settings;
        settings.show_output = show_output;
        auto writer = make_junit_writer(out, settings);
        ASSERT_FALSE(writer->begin_run(2, std::nullopt));
        ASSERT_FALSE(pass_record(
            *writer,
            finished_test(make_test("says_hi"), TestOutcome::passed(), std::nullopt, "hi\n"),
            RunTally{}));
        ASSERT_FALSE(pass_record(
            *writer, finished_test(make_test("quiet"), TestOutcome::passed(), std::nullopt, ""),
            RunTally{}));
        RunTally tally;
        tally.total_planned = 2;
        tally.passed = 2;
        ASSERT_TRUE(std::holds_alternative<bool>(writer->end_run(tally)));
        // With the setting on, "hi\n" becomes a section holding "hi", the newline reference and an
        // empty section.
        const std::string says_hi =
            show_output
                ? R"(<testcase classname="package" name="says_hi" time="0"><system-out><![CDATA[hi]]>&#xA;<![CDATA[]]></system-out></testcase>)"
                : R"(<testcase classname="package" name="says_hi" time="0"/>)";
        EXPECT_EQ(
            out.text,
            declaration +
                R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="0" tests="2" skipped="0" >)" +
                says_hi + R"(<testcase classname="package" name="quiet" time="0"/>)" +
                "<system-out/><system-err/></testsuite></testsuites>\n");
    }
}

// A failed write ends the document there; the results are dropped, never written twice.
// A large output is wrapped and written chunk by chunk, with the bytes of the whole wrapped at
// once.
TEST(JunitWriter, LargeOutputIsWrappedInPieces) {
    std::string text;
    // The 19-byte line mixes a two-byte character, the CDATA terminator, "<?", ESC and a carriage
    // return, so that a cut between chunks can meet each of them somewhere in the 3 MiB of text.
    const std::string line = "line \xC3\xA9 ]]> <?x \x1b\r\n";
    while (text.size() < (std::size_t{3} << 20)) text += line;
    // Puts "]]>" across the 1 MiB offset, one byte before it and two from it on, where a cut at
    // that offset would hide the terminator from both halves. The three bytes replaced are bytes 3
    // to 5 of a line and include the first half of its "é", so a stray \xA9 follows and needs
    // UTF-8 repair as well.
    text.replace((std::size_t{1} << 20) - 1, 3, "]]>");
    // Does the same at 2 MiB with the three-byte euro sign: repairing two halves separately would
    // give replacement characters instead of the character.
    text.replace((std::size_t{2} << 20) - 1, 3, "\xE2\x82\xAC");
    RecordingOutput out;
    auto writer = make_junit_writer(out, {});
    ASSERT_FALSE(writer->begin_run(1, std::nullopt));
    ASSERT_FALSE(pass_record(
        *writer, finished_test(make_test("big"), TestOutcome::failed(), {}, text), RunTally{}));
    RunTally tally;
    tally.total_planned = 1;
    tally.failed = 1;
    ASSERT_TRUE(std::holds_alternative<bool>(writer->end_run(tally)));
    // The expected text wraps the whole output in a single call, so any difference at a chunk edge
    // shows up here.
    EXPECT_EQ(
        out.text,
        declaration +
            R"(<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="1" tests="1" skipped="0" >)" +
            R"(<testcase classname="package" name="big" time="0"><failure type="assert"/><system-out>)" +
            wrap_cdata(text) +
            "</system-out></testcase><system-out/><system-err/></testsuite></testsuites>\n");
    // One small test takes four writes: declaration, head, testcase and closing piece. More than
    // five shows that the large output was really divided.
    EXPECT_GT(out.writes.size(), 5U);
}

// Results stay in memory until end_run, which is where a write error can strike them. The error
// has to reach the caller, and no later call may bring the results back.
TEST(JunitWriter, StopsAtTheFirstWriteErrorAndDropsTheResults) {
    RecordingOutput out;
    auto writer = make_junit_writer(out, {});
    ASSERT_FALSE(writer->begin_run(1, std::nullopt));
    ASSERT_FALSE(pass_record(
        *writer, finished_test(make_test("beta_fails"), TestOutcome::failed(), std::nullopt, ""),
        RunTally{}));
    // The declaration (written by begin_run) and the head go through, the test's piece fails.
    out.fail_write_at = 3;
    // Keeps the output broken after the first error, so that a writer carrying on regardless would
    // raise failed_writes above one.
    out.keep_failing = true;
    RunTally tally;
    tally.total_planned = 1;
    tally.failed = 1;
    const IoOr<bool> first = writer->end_run(tally);
    ASSERT_TRUE(std::holds_alternative<IoError>(first));
    EXPECT_EQ(std::get<IoError>(first), IoError{32});
    EXPECT_EQ(out.failed_writes, 1u);
    EXPECT_EQ(out.writes.size(), 2u);

    // Mends the output and forgets what was recorded, so that the search below sees only what the
    // second end_run writes. That call succeeds, yet the failed test is gone: the first call had
    // already given up the results.
    out.fail_write_at = 0;
    out.writes.clear();
    out.text.clear();
    ASSERT_TRUE(std::holds_alternative<bool>(writer->end_run(tally)));
    EXPECT_EQ(out.text.find("beta_fails"), std::string::npos);
}

// The document as an XML parser reads it: well-formed, the attributes and the captured output
// exactly as given (after UTF-8 repair, with the forbidden ESC rendered visibly).
TEST(JunitWriter, DocumentReadsBackThroughRealParsers) {
    // Skips instead of failing, since the interpreter belongs to the machine and not to the build.
    if (!test_support::has_program(testing::python)) GTEST_SKIP() << "needs /usr/bin/python3";
    RecordingOutput out;
    ASSERT_EQ(write_every_outcome(out), "failed");
    const std::string document = out.text;
    const testing::XmlTree tree = testing::parse_xml(document);
    ASSERT_TRUE(tree.ok);
    // A path names each element with its position among siblings of the same name, counted from
    // zero. A system-out that follows a failure element is therefore still system-out.0.
    const std::string suite = "0:testsuites.0/testsuite.0";
    EXPECT_EQ(tree.get(suite, "@failures"), "4");
    EXPECT_EQ(tree.get(suite, "@tests"), "12");
    EXPECT_EQ(tree.get(suite, "@skipped"), "1");
    const auto testcase = [&](int n) { return suite + "/testcase." + std::to_string(n); };
    EXPECT_EQ(tree.get(testcase(0), "@name"), "alpha_passes");
    // The tree answers "<absent>" for a node that does not exist, which keeps a missing element
    // apart from an empty one.
    EXPECT_EQ(tree.get(testcase(0) + "/system-out.0", "#text"), "<absent>");
    EXPECT_EQ(tree.get(testcase(1) + "/system-out.0", "#text"), "beta before failure\n");
    EXPECT_EQ(tree.get(testcase(2) + "/failure.0", "@message"), eta_message);
    EXPECT_EQ(tree.get(testcase(2) + "/failure.0", "@type"), "assert");
    // Builds the expected text in the writer's terms: the invalid byte is repaired first, then the
    // single ESC becomes six visible characters. The CDATA seams and newline references must
    // vanish in parsing, leaving exactly this text.
    std::string xi_text = repair_utf8(xi_output);
    xi_text.replace(xi_text.find('\x1b'), 1, "\\u001b");
    EXPECT_EQ(tree.get(testcase(3) + "/system-out.0", "#text"), xi_text);
    EXPECT_EQ(tree.get(testcase(4) + "/failure.0", "@type"), "timeout");
    EXPECT_EQ(tree.get(testcase(4) + "/system-out.0", "#text"), "<absent>");
    // Index 5 is omicron_bench, the seventh result, because the ignored one before it has no
    // element.
    EXPECT_EQ(tree.get(testcase(5), "@classname"), "benchmark::package");
    EXPECT_EQ(tree.get(testcase(5), "@time"), "9000000");
    EXPECT_EQ(tree.get(testcase(6), "@classname"), "rho::nested");
    EXPECT_EQ(tree.get(testcase(7), "@classname"), "sigma");
    EXPECT_EQ(tree.get(testcase(7), "@name"), "doc example");
    EXPECT_EQ(tree.get(testcase(10), "@name"), "psi \"q\" \\ <&>\t \xC3\xA9\\u001b\x7f");
    EXPECT_EQ(tree.get(testcase(11), "@name"), "<absent>");  // kappa was not written
}

TEST(JunitWriter, DocumentIsWellFormedForXmllint) {
    if (!test_support::has_program("xmllint"))
        GTEST_SKIP() << "needs xmllint (Debian package libxml2-utils)";
    RecordingOutput out;
    ASSERT_EQ(write_every_outcome(out), "failed");
    // An empty complaint means that xmllint accepted the document.
    EXPECT_EQ(testing::xmllint_complaint(out.text), "");
}

// The junitparser oracle's report with texts shown as quoted, JSON-escaped strings and fields
// separated by single spaces, for readable comparisons.
std::string readable(const std::string& report) {
    // Rebuilds the report line by line. Texts arrive as "x:" followed by hexadecimal, so "x:6869"
    // is shown as "hi" in quotes, while numbers, words and "-" are copied unchanged. Escaping
    // after decoding keeps a newline or tab inside a text from breaking the layout of the report.
    std::string out;
    for (const std::string& line : testing::split(report, '\n')) {
        // A report ending in a newline yields an empty last piece, which would otherwise add a
        // blank line.
        if (line.empty()) continue;
        std::string shown;
        for (const std::string& field : testing::split(line, '\t')) {
            if (!shown.empty()) shown += ' ';
            if (field.rfind("x:", 0) == 0)
                shown +=
                    '"' + escape_json(testing::from_hex(std::string_view(field).substr(2))) + '"';
            else
                shown += field;
        }
        out += shown + "\n";
    }
    return out;
}

// How a CI dashboard's JUnit library sees the document.
TEST(JunitWriter, DocumentLoadsInJunitparser) {
    if (!testing::has_python_module("junitparser"))
        GTEST_SKIP() << "needs /usr/bin/python3 with junitparser (Debian package "
                        "python3-junitparser)";
    RecordingOutput out;
    ASSERT_EQ(write_every_outcome(out), "failed");
    // The file object stays in scope while the command runs, because the script opens it by path.
    test_support::TempFile file(out.text);
    const test_support::CommandResult run =
        test_support::run_command(std::string(testing::python) + " " +
                                  testing::script("junitparser_oracle.py") + " " + file.path());
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(readable(run.out), R"(suite "test" 12 4 0 1
case "package" "alpha_passes" 0.0 out -
case "package" "beta_fails" 0.0015 Failure - "assert" out "beta before failure\n"
case "package" "eta_needle_missing" 0.0 Failure "only \"hay\"\there\nnext <line> & more" "assert" out -
case "package" "xi_raw_output" 0.0 Failure - "assert" out "raw )"
                                 "\xEF\xBF\xBD"
                                 R"( byte \\u001b[1m \"q\" \\ tab\t ]]> <?pi\nsecond line\n"
case "package" "slow_one" 1.0 Failure - "timeout" out -
case "benchmark::package" "omicron_bench" 9000000.0 out -
case "rho::nested" "path_test" 0.25 out -
case "sigma" "doc example" 0.0 out -
case "integration" "tau_integration" 0.0 out -
case "unknown" "upsilon_unspecified" 0.0 out -
case "package" "psi \"q\" \\ <&>\t )"
                                 "\xC3\xA9"
                                 R"(\\u001b\u007f" 0.0 out -
)");
}

}  // namespace
}  // namespace harness
