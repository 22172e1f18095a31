// The test table made from a suite's source: what the rows of the marked suite (marked_suite.cpp,
// part of this executable) hold, and the sources the generator refuses, with file and line.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/process/failure.hpp"
#include "harness/run/registration.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

using namespace std::string_literals;

// The line of the source that starts with `start`, counted from 1.
std::uint32_t line_of(const std::string& start) {
    // A file that cannot be opened fails the first getline, so the result is then 0, the same as
    // for a start that no line has.
    std::ifstream source(KYN_MARKED_SUITE);
    std::string line;
    // The match is on the start of the line alone: "KT(alpha_ignored" finds "KT(alpha_ignored,
    // ignored) {}". The first hit wins, so an identifier in the suite must not be the beginning of
    // one declared further down.
    for (std::uint32_t number = 1; std::getline(source, line); ++number)
        if (line.rfind(start, 0) == 0) return number;
    // Lines count from 1, so 0 can never equal a row's real line and the comparison fails.
    return 0;
}

// What a row's body gives when run as a plain test: "ok", the failure text, or the failed check.
std::string outcome_of(const TestCase& test) {
    // A failed check leaves the body as a TestFailure, not as a result. The "check: " prefix keeps
    // it apart from a failure the body returned with the same text.
    try {
        TestResult result = TestResult::ok();
        if (const auto* plain = std::get_if<PlainTest>(&test.body)) {
            result = plain->run();
        } else {
            // A benchmark needs a Bencher to call. If the body held neither kind, std::get would
            // throw std::bad_variant_access, which the handler below does not catch, so the
            // calling test would fail.
            Bencher once(Bencher::Mode::Single);
            result = std::get<Benchmark>(test.body).run(once);
        }
        return result.is_ok() ? "ok" : result.message();
    } catch (const TestFailure& failure) {
        return "check: " + failure.message();
    }
}

TEST(TestTable, RowsHoldTheMarksInByteOrderOfTheNames) {
    struct Row {
        // The name reported for the test; it differs from the identifier only where a named mark
        // replaces it. The name with a NUL is written with the s suffix, because a plain literal
        // would be cut to "Zed " on conversion.
        std::string name;
        std::string identifier;
        bool ignored;
        std::optional<std::string> reason;
        ExpectedFailure expected;
        TestKind kind;
        bool build_only;
        bool expects_build_error;
        bool benchmark;
        // What outcome_of gives for the body itself. The marks play no part there: the ignored
        // tests run too, and a must_fail test still shows its failure.
        std::string outcome;
    };
    // The body of mike_ignored_must_fail returns 3, which has to become a failure with this exact
    // text.
    const std::string non_zero =
        "the test returned a termination value with a non-zero status code (3) which indicates a "
        "failure";
    // "Z" sorts before every lower-case letter.
    const Row expected[] = {
        {"Zed \0 holds a NUL"s, "named_otherwise", false, std::nullopt,
         ExpectedFailure::not_expected(), TestKind::Unit, false, false, false,
         "check: failed by its check"},
        {"alpha_ignored", "alpha_ignored", true, std::nullopt, ExpectedFailure::not_expected(),
         TestKind::Unit, false, false, false, "ok"},
        {"bravo_marked", "bravo_marked", false, std::nullopt, ExpectedFailure::containing("needle"),
         TestKind::Documentation, true, true, false, "a needle"},
        {"mike_ignored_must_fail", "mike_ignored_must_fail", true, "no card",
         ExpectedFailure::any_failure(), TestKind::Unit, false, false, false, non_zero},
        {"oscar_benchmark", "oscar_benchmark", false, std::nullopt, ExpectedFailure::not_expected(),
         TestKind::Unit, false, false, true, "ok"},
        {"zulu_plain", "zulu_plain", false, std::nullopt, ExpectedFailure::not_expected(),
         TestKind::Unit, false, false, false, "ok"},
    };
    // The definition comes from the generated table that marked_suite.cpp includes, so this covers
    // generator, marks and sorting together.
    const std::vector<TestCase> table = registered_tests();
    // This must stop the test, since the loop indexes expected by the table's size.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TestCase& test = table[i];
        const Row& row = expected[i];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(test.name, row.name);
        EXPECT_EQ(test.ignored, row.ignored);
        EXPECT_EQ(test.ignore_reason, row.reason);
        EXPECT_EQ(test.expected_failure, row.expected);
        EXPECT_EQ(test.kind, row.kind);
        EXPECT_EQ(test.build_only, row.build_only);
        EXPECT_EQ(test.expects_build_error, row.expects_build_error);
        EXPECT_EQ(test.is_benchmark(), row.benchmark);
        EXPECT_FALSE(test.pad_name);
        EXPECT_EQ(outcome_of(test), row.outcome);
        // The span is the identifier's, where the source spells it.
        EXPECT_EQ(test.source_path, "tools/tests/marked_suite.cpp");
        // The line is looked up in the source again, independently of the generator, so edits that
        // move the tests need no change here.
        EXPECT_EQ(test.first_line, line_of("KT(" + row.identifier));
        EXPECT_EQ(test.last_line, test.first_line);
        // "KT(" fills columns 1 to 3. For zulu_plain, ten characters long, the span runs from 4 to
        // 14, one past its last character.
        EXPECT_EQ(test.first_column, 4U);
        EXPECT_EQ(test.last_column, 4 + row.identifier.size());
    }
}

// What KYN_SUITE gives every test is applied before the test's own marks, and a suite in source
// order keeps its rows as they stand.
TEST(TestTable, SuiteMarksComeFirstAndSourceOrderKeepsTheRows) {
    using namespace test_marks;
    // One list feeds two places: ignored and kind go into suite.tests, in_source_order into the
    // suite itself.
    constexpr SuiteMarks suite =
        SuiteMarks{}.with(ignored("no card"), kind(TestKind::Integration), in_source_order);
    static_assert(suite.in_source_order);
    // A bare ignored applied later clears the suite's "no card" reason, while the kind, which the
    // test does not mention, carries over.
    constexpr TestMarks own = suite.tests.with(ignored, must_fail);
    static_assert(own.ignored && !own.has_ignore_reason);
    static_assert(own.kind == TestKind::Integration);
    static_assert(own.expected_failure == ExpectedFailure::Kind::AnyFailure);

    // The plus turns the lambda into a function pointer, which it can do because nothing is
    // captured.
    const auto body = +[]() { return TestResult::ok(); };
    // The names stand against byte order, "b" before "a", so that keeping and sorting give
    // different results.
    const RegisteredTest rows[] = {
        {"b", suite.tests, {"x.cpp", 1, 4, 1, 5}, body, nullptr},
        {"a", own, {"x.cpp", 2, 4, 2, 5}, body, nullptr},
    };
    const std::vector<TestCase> kept = test_table(rows, true);
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].name, "b");
    EXPECT_EQ(kept[0].ignore_reason, "no card");
    EXPECT_EQ(kept[0].kind, TestKind::Integration);
    EXPECT_EQ(kept[1].name, "a");
    EXPECT_EQ(kept[1].ignore_reason, std::nullopt);
    EXPECT_EQ(test_table(rows, false).front().name, "a");

    EXPECT_TRUE(distinct_names(rows));
    // The generator compares identifiers only, so two named marks with equal text get past it; the
    // generated table relies on distinct_names to stop those.
    const RegisteredTest twice[] = {rows[0], rows[0]};
    EXPECT_FALSE(distinct_names(twice));
}

TEST(TestTable, NumberedCopiesShareTheTestUnderTheirOwnNames) {
    TestCase model;
    model.name = "model";
    model.ignored = true;
    // Three copies with numbers padded to four digits, counted from 0: load_0000 to load_0002. The
    // model's own name is not kept.
    const std::vector<TestCase> copies = numbered_copies(model, "load_", 3, 4);
    ASSERT_EQ(copies.size(), 3U);
    EXPECT_EQ(copies[0].name, "load_0000");
    EXPECT_EQ(copies[2].name, "load_0002");
    EXPECT_TRUE(copies[2].ignored);
}

// A source the generator cannot make a table from stops the build, naming the file and line.
TEST(TestTable, TheGeneratorRefusesWhatNoTableCanHold) {
    struct Case {
        const char* what;
        std::string source;
        // Only the beginning has to match, so the text may stop early: "1: error: no test" accepts
        // the longer message that goes on with the reason.
        std::string error;  // after "SOURCE:"
    };
    const std::string include = "#include \"test_table.inc\"\n";
    const Case cases[] = {
        {"a name twice", "KT(one) {}\nKT(two) {}\nKT(one) {}\n" + include,
         "3: error: a second test named one (the first is on line 1)"},
        {"a digit first", "KT(9lives) {}\n" + include,
         "1: error: the test name \"9lives\" is not an identifier"},
        {"a hyphen", "KT(two) {}\nKT(bad-name) {}\n" + include,
         "2: error: the test name \"bad-name\" is not an identifier"},
        {"no name", "KT() {}\n" + include, "1: error: the test name \"\" is not an identifier"},
        {"a space before the name", "KT( spaced) {}\n" + include,
         "1: error: the test name \" spaced\" is not an identifier"},
        {"a test after the table", "KT(one) {}\n" + include + "KT(late) {}\n",
         "3: error: the test late comes after #include \"test_table.inc\" (line 2)"},
        {"no table", "KT(one) {}\nKT(two) {}\n",
         "2: error: no #include \"test_table.inc\" after the last test"},
        {"suite marks after a test", "KT(one) {}\nKYN_SUITE(in_source_order);\n" + include,
         "2: error: KYN_SUITE after the first test (line 1)"},
        {"no test", "int main() {}\n" + include, "1: error: no test"},
    };
    const test_support::TempDir dir("test-table");
    for (const Case& c : cases) {
        const std::string source = dir.write("suite.cpp", c.source).string();
        // The program's path is passed first as argv[0]; with the three real arguments that makes
        // the argc of 4 the generator demands.
        const test_support::ProgramRun run = test_support::run_program(
            KYN_GENERATOR, {KYN_GENERATOR, source, "tests/suite.cpp", dir.file("table.inc")});
        // A refused source exits with 1, while a wrong argument count exits with 2, so a broken
        // call cannot pass as a refusal.
        EXPECT_EQ(run.exit_code(), 1) << c.what;
        // The message must open with the path of the source as given, not with "tests/suite.cpp",
        // which the generator uses only in the table it writes.
        EXPECT_EQ(run.err.rfind(source + ":" + c.error, 0), 0U) << c.what << ":\n" << run.err;
    }
}

}  // namespace
}  // namespace harness
