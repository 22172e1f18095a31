// The built-in table: its rows, and the recorded positions against the suite's source text.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/run/registration.hpp"
#include "tests/hardware_e2e/tests/test_support.hpp"
#include "tests/support/fd_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace harness {
namespace {

// Checks the suite's built-in table from three sides, each test reading it afresh through
// registered_tests(). The first compares it with hand-written rows, the second uses its recorded
// line and columns to cut names out of the source text, and the third runs its bodies with runner
// outcomes set through the environment. Table order matters: rows are matched by index, and
// outcomes are compared in the order the bodies ran.
struct Row {
    const char* name;
    std::size_t line;
    // Columns count from 1 and the last one is exclusive, so the width is the name's length: the
    // compute row's 52 - 4 gives its 48 characters.
    std::size_t first_column;
    std::size_t last_column;
};
constexpr Row expected_rows[] = {
    {"generated_compute_exchange_graph_runs_end_to_end", 5, 4, 52},
    {"generated_host_exchange_graph_runs_end_to_end", 14, 4, 49},
    {"generated_remote_tile_d2h_runs_end_to_end", 26, 4, 45},
};

TEST(Table, HoldsTheThreeIgnoredIntegrationTestsInNameOrder) {
    const std::vector<TestCase> table = registered_tests();
    // Fatal on purpose: the loop indexes expected_rows by the table's size, so a longer table
    // would read past the array.
    ASSERT_EQ(table.size(), 3U);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const TestCase& test = table[i];
        const Row& row = expected_rows[i];
        EXPECT_EQ(test.name, row.name);
        EXPECT_FALSE(test.pad_name);
        EXPECT_TRUE(test.ignored);
        EXPECT_EQ(test.ignore_reason, "requires exclusive access to a physical M730");
        EXPECT_EQ(test.source_path, "tests/hardware_e2e/suite.cpp");
        EXPECT_EQ(test.first_line, row.line);
        EXPECT_EQ(test.first_column, row.first_column);
        EXPECT_EQ(test.last_line, row.line);
        EXPECT_EQ(test.last_column, row.last_column);
        EXPECT_EQ(test.expected_failure, ExpectedFailure::not_expected());
        EXPECT_FALSE(test.expects_build_error);
        EXPECT_FALSE(test.build_only);
        EXPECT_EQ(test.kind, TestKind::Integration);
        // get_if gives null when the body holds another alternative, and the fatal check below
        // stops the test before body is dereferenced.
        const auto* body = std::get_if<PlainTest>(&test.body);
        ASSERT_NE(body, nullptr);
        EXPECT_FALSE(body->run.is_owned_object());
        // Strictly less, so a duplicate name fails as well as a misplaced one.
        if (i > 0) {
            EXPECT_LT(table[i - 1].name, test.name);
        }
    }
}

// The positions are recorded from the source, so they must point at the names in it.
TEST(Table, RecordedSpansPointAtTheNamesInTheSource) {
    std::ifstream source(KYN_SUITE_SOURCE);
    ASSERT_TRUE(source) << KYN_SUITE_SOURCE;
    std::vector<std::string> lines;
    for (std::string line; std::getline(source, line);) lines.push_back(line);
    for (const TestCase& test : registered_tests()) {
        ASSERT_EQ(test.first_line, test.last_line);
        ASSERT_LE(test.first_line, lines.size());
        const std::string& line = lines[test.first_line - 1];
        // Turns 1-based columns into an offset and a length: columns 4 to 49 become substr(3, 45),
        // the name without the three characters before it.
        EXPECT_EQ(line.substr(test.first_column - 1, test.last_column - test.first_column),
                  test.name);
        // Compared as text, so both macros must spell the directory the same way.
        EXPECT_EQ(std::string(KYN_SOURCE_DIR) + "/" + test.source_path, KYN_SUITE_SOURCE);
    }
}

// A row's body runs its test function: success when the runner exits with 0, and a body that
// ends with the failed check otherwise.
TEST(Table, BodiesRunTheTestFunctions) {
    // Constructed before the three settings below, because clearing the variables afterwards would
    // wipe them out.
    testing::CleanRunnerEnvironment clean;
    test_support::ScopedEnv compute("KYN_SIM_COMPUTE_EXCHANGE", "exit:0");
    test_support::ScopedEnv host("KYN_SIM_HOST_EXCHANGE", "exit:5");
    test_support::ScopedEnv remote("KYN_SIM_REMOTE_D2H", "exit:0");
    std::ostringstream reports;
    std::streambuf* const old = std::cerr.rdbuf(reports.rdbuf());
    // Works on the descriptor because runners are separate processes, whose output a swapped
    // stream buffer here would not catch.
    test_support::FdCapture runner_output(STDOUT_FILENO);
    std::vector<std::string> outcomes;
    for (const TestCase& test : registered_tests()) {
        try {
            const TestResult result = std::get<PlainTest>(test.body).run();
            outcomes.push_back(result.is_ok() ? "ok" : "failed: " + result.message());
        } catch (const TestFailure& failure) {
            // The prefix differs from that of a returned failure, so the expected list also pins
            // down that the host test ends by throwing.
            outcomes.push_back(std::string("check failed: ") + failure.what());
        }
    }
    (void)runner_output.finish();
    // Must come before reports goes out of scope, or std::cerr would keep a dangling buffer.
    std::cerr.rdbuf(old);
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{
                  "ok", "check failed: M730 host test runner failed with exit status: 5", "ok"}));
}

}  // namespace
}  // namespace harness
