// Load tests, end to end: harness_load run with thousands of tests over many threads, with tests
// whose threads all print at once, and with one test printing hundreds of megabytes, in every
// report format, with --show-output and some tests failing. Each report is read back by
// load_oracle.py (beside this file), which checks by content that every test's output is whole,
// its own and in order per thread. Sanitized builds run smaller loads (the biggest at 8 MiB)
// so that each test stays within a few seconds there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tests/support/sanitizers.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;

#ifdef KYN_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

const std::string suite = KYN_LOAD_SUITE;
const std::string oracle = KYN_LOAD_ORACLE;
const std::string python = "/usr/bin/python3";

// The KYN_LOAD_* settings of one load, and the test threads it runs on.
struct Load {
    int tests = 1;
    int threads = 0;
    std::string lines = "1";
    int line_bytes = 32;
    int fail_every = 0;
    int test_threads = 1;
};

std::vector<std::string> format_arguments(const std::string& format) {
    if (format == "pretty") return {};
    if (format == "terse") return {"--format", "terse"};
    return {"-Zunstable-options", "--format", format};
}

// Runs the load in `format` and has the oracle read the report back; on a finding, the
// oracle's messages.
void expect_every_output_whole_and_its_own(const Load& load, const std::string& format) {
    ProgramOptions options;
    options.env = {{"KYN_LOAD_TESTS", std::to_string(load.tests)},
                   {"KYN_LOAD_THREADS", std::to_string(load.threads)},
                   {"KYN_LOAD_LINES", load.lines},
                   {"KYN_LOAD_LINE_BYTES", std::to_string(load.line_bytes)},
                   {"KYN_LOAD_FAIL_EVERY", std::to_string(load.fail_every)},
                   {"KYN_EXPERIMENTAL_BUILD", "1"}};
    // A bound on waiting, far above what any of these loads takes.
    options.time_bound = std::chrono::minutes(5);
    std::vector<std::string> args = {suite, "--show-output", "--test-threads",
                                     std::to_string(load.test_threads)};
    const std::vector<std::string> chosen = format_arguments(format);
    args.insert(args.end(), chosen.begin(), chosen.end());
    ProgramRun run = test_support::run_program(suite, args, options);
    ASSERT_FALSE(run.timed_out) << format;
    ASSERT_TRUE(run.exited()) << format << ": ended by a signal\n" << run.err;

    ProgramOptions check;
    check.input = std::move(run.out);
    check.time_bound = std::chrono::minutes(5);
    const ProgramRun read = test_support::run_program(
        python,
        {python, oracle, format, std::to_string(run.exit_code()), std::to_string(load.tests),
         std::to_string(load.threads), load.lines, std::to_string(load.line_bytes),
         std::to_string(load.fail_every)},
        check);
    EXPECT_EQ(read.exit_code(), 0) << format << " report:\n"
                                   << read.err << read.out << "suite's standard error:\n"
                                   << run.err.substr(0, 2000);
}

class LoadTest : public ::testing::TestWithParam<std::string> {};

// Thousands of short tests through many test threads; one in fifty fails.
TEST_P(LoadTest, ThousandsOfTestsOverManyThreads) {
    Load load;
    load.tests = 2000;
    load.lines = "3,1,4,1,5";
    load.line_bytes = 40;
    load.fail_every = 50;
    load.test_threads = 16;
    expect_every_output_whole_and_its_own(load, GetParam());
}

// Tests that each start dozens of threads printing at once, several tests at a time; every
// third test fails after its threads are done.
TEST_P(LoadTest, ManyThreadsOfATestPrintingAtOnce) {
    Load load;
    load.tests = sanitized ? 6 : 12;
    load.threads = 32;
    load.lines = sanitized ? "200" : "400";
    load.line_bytes = 64;
    load.fail_every = 3;
    load.test_threads = 4;
    expect_every_output_whole_and_its_own(load, GetParam());
}

// One test printing 192 MiB (201 MB) from two threads, beside a small failing one; 8 MiB in
// sanitized builds.
TEST_P(LoadTest, HundredsOfMegabytesFromOneTest) {
    Load load;
    load.tests = 2;
    load.threads = 2;
    load.lines = sanitized ? "1024,100" : "24576,100";
    load.line_bytes = 4096;
    load.fail_every = 2;
    load.test_threads = 2;
    expect_every_output_whole_and_its_own(load, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, LoadTest,
                         ::testing::Values("pretty", "terse", "json", "junit"),
                         [](const ::testing::TestParamInfo<std::string>& format) {
                             return format.param;
                         });

}  // namespace
