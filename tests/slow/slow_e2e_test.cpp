// The slow tests, end to end: runs that wait out the real 60-second slow-test allowance, and a
// report of hundreds of megabytes under a memory limit. They carry the CTest label `slow`.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/hardware_e2e/tests/suite_names.hpp"
#include "tests/support/mask.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/sanitizers.hpp"

namespace {

using test_support::mask_variable_parts;
using test_support::ProgramOptions;
using test_support::ProgramRun;

const std::string suite = KYN_SUITE_EXECUTABLE;
const std::string fixture = KYN_FIXTURE_PATH;
const std::string trials = KYN_TRIALS_PATH;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How many tests the trials hold, from their listing, so that a new trial changes no count here.
std::size_t trial_count() {
    const ProgramRun listing =
        test_support::run_program(trials, {trials, "--list", "--format", "terse"});
    std::size_t count = 0;
    for (std::size_t at = listing.out.find(": test\n"); at != std::string::npos;
         at = listing.out.find(": test\n", at + 1))
        ++count;
    return count;
}

// Drops the stand-in runners' own lines, which reach the console uncaptured wherever the runners
// happen to write them, and returns them separately.
std::string without_runner_lines(const std::string& text, std::vector<std::string>& runner_lines) {
    std::istringstream lines(text);
    std::string kept;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("kyn-host-e2e: ", 0) == 0 || line.rfind("kyn-hardware-e2e: ", 0) == 0)
            runner_lines.push_back(line);
        else
            kept += line + "\n";
    }
    return kept;
}

struct SlowRun {
    std::string name;
    std::string program;
    std::vector<std::string> args;  // after argument 0
    std::map<std::string, std::optional<std::string>> env;
    std::function<void(const ProgramRun&)> check;
};

// The expected report is laid out one report line per source line.
// clang-format off
void check_documented_suite_run(const ProgramRun& run) {
    using harness::testing::suite_names::compute;
    using harness::testing::suite_names::host;
    using harness::testing::suite_names::remote;
    EXPECT_EQ(run.exit_code(), 101);
    std::vector<std::string> runner_lines;
    const std::string report = without_runner_lines(run.out, runner_lines);
    const std::string note = "note: set KYN_BACKTRACE=1 to print a stack trace\n";
    EXPECT_EQ(mask_variable_parts(report),
              "\nrunning 3 tests\n"
              "test " + host + " ... ok <T>\n"
              "test " + remote + " ... FAILED <T>\n"
              "test " + compute + " has been running for over 60 seconds\n"
              "test " + compute + " ... FAILED <T>\n"
              "\nfailures:\n\n"
              "---- " + remote + " stdout ----\n"
              "thread '" + remote + "' failed at tests/hardware_e2e/suite.cpp:33:5:\n"
              "M730 remote D2H test runner failed with exit status: 1\n" + note + "\n"
              "---- " + compute + " stdout ----\n"
              "thread '" + compute + "' failed at tests/hardware_e2e/suite.cpp:9:5:\n"
              "M730 test runner failed with signal: 9 (SIGKILL)\n\n"
              "\nfailures:\n    " + compute + "\n    " + remote + "\n"
              "\ntest result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in <T>s\n\n");
    EXPECT_EQ(runner_lines.size(), 3U) << run.out;
    EXPECT_EQ(run.err, "");
}
// clang-format on

// The slow-test line with the real 60-second allowance, as its users see it: a test past its
// mark gets exactly one warning line when tests run in parallel, and none when they run one at a
// time. (The run loop's own tests check the rule with a shortened allowance.) The runs wait out
// the same minute side by side, so the table costs one minute, not three.
TEST(SlowTestLine, OneWarningInParallelRunsNoneInSerialOnes) {
    const std::vector<SlowRun> rows = {
        // The documented three-thread run of the suite: the host runner succeeds, the remote-tile
        // runner fails, and the compute runner passes its 60-second mark and then fails.
        {"suite_three_threads",
         suite,
         {"--include-ignored", "--test-threads", "3", "-Z", "unstable-options", "--report-time"},
         {{"KYN_EXPERIMENTAL_BUILD", "1"},
          {"KYN_SIM_HOST_EXCHANGE", "sleep:500"},
          {"KYN_SIM_REMOTE_D2H", "sleep:1500,exit:1"},
          {"KYN_SIM_COMPUTE_EXCHANGE", "sleep:61500,signal:9"}},
         check_documented_suite_run},
        // A slow test that passes, beside a quick one.
        {"fixture_two_threads",
         fixture,
         {"--test-threads", "2", "lambda_sleeps", "alpha_passes"},
         {{"KYN_FIXTURE_SLEEP_MS", "61000"}},
         [](const ProgramRun& run) {
             EXPECT_EQ(run.exit_code(), 0);
             EXPECT_EQ(mask_variable_parts(run.out),
                       "\nrunning 2 tests\n"
                       "test alpha_passes ... ok\n"
                       "test lambda_sleeps has been running for over 60 seconds\n"
                       "test lambda_sleeps ... ok\n"
                       "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 22 filtered "
                       "out; finished in <T>s\n\n");
         }},
        {"fixture_one_thread",
         fixture,
         {"--test-threads", "1", "--exact", "lambda_sleeps"},
         {{"KYN_FIXTURE_SLEEP_MS", "61000"}},
         [](const ProgramRun& run) {
             EXPECT_EQ(run.exit_code(), 0);
             EXPECT_FALSE(contains(run.out, "has been running")) << run.out;
         }},
    };
    std::vector<std::future<ProgramRun>> runs;
    runs.reserve(rows.size());
    for (const SlowRun& row : rows) {
        runs.push_back(std::async(std::launch::async, [&row] {
            ProgramOptions options;
            options.env = row.env;
            // A bound on waiting for a run that hangs, far above the minute each one takes.
            options.time_bound = std::chrono::minutes(5);
            std::vector<std::string> args{row.program};
            args.insert(args.end(), row.args.begin(), row.args.end());
            return test_support::run_program(row.program, args, options);
        }));
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const ProgramRun run = runs[i].get();
        ASSERT_FALSE(run.timed_out) << run.out << run.err;
        rows[i].check(run);
    }
}

// Under a memory limit that holds one copy of a 400 MB output but not two, a test that prints
// it and fails is reported whole: its section, the other tests' sections and the summary line.
// (Sanitized builds reserve more address space than such a limit allows.)
TEST(MemoryLimit, A400MegabyteOutputIsReportedAndTheRunEnds) {
#ifdef KYN_SANITIZED
    GTEST_SKIP() << "address-space limits do not mix with sanitizers";
#else
    ProgramOptions options;
    options.env["KYN_TRIALS_MEGABYTES"] = "400";
    options.env["KYN_TRIALS_FAIL"] = "1";
    options.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    const std::vector<std::vector<std::string>> formats = {
        {},
        {"-Zunstable-options", "--format", "json"},
        {"-Zunstable-options", "--format", "junit"}};
    for (const auto& format : formats) {
        std::vector<std::string> args = {"/usr/bin/timeout",
                                         "300",
                                         "/bin/sh",
                                         "-c",
                                         R"(ulimit -v 950000 && exec "$0" "$@")",
                                         trials,
                                         "--test-threads",
                                         "1",
                                         "--exact",
                                         "prints_megabytes",
                                         "child_check_fails",
                                         "passes_after"};
        args.insert(args.end(), format.begin(), format.end());
        const ProgramRun run = test_support::run_program("/usr/bin/timeout", args, options);
        const std::string label = ::testing::PrintToString(format);
        EXPECT_EQ(run.exit_code(), 101) << label << '\n' << run.err;
        EXPECT_GT(run.out.size(), std::size_t{400} << 20) << label;
        const std::string tail =
            run.out.substr(run.out.size() - std::min<std::size_t>(run.out.size(), 4096));
        if (format.empty()) {
            EXPECT_TRUE(contains(run.out, "---- child_check_fails stdout ----\n")) << label;
            EXPECT_TRUE(contains(tail,
                                 "\ntest result: FAILED. 1 passed; 2 failed; 0 ignored; 0 "
                                 "measured; " +
                                     std::to_string(trial_count() - 3) +
                                     " filtered out; finished in "))
                << label << '\n'
                << tail;
        } else if (format[2] == "json") {
            EXPECT_TRUE(contains(tail,
                                 "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": "
                                 "1, \"failed\": 2, \"ignored\": 0, \"measured\": 0, "
                                 "\"filtered_out\": " +
                                     std::to_string(trial_count() - 3) + ", \"exec_time\": "))
                << label << '\n'
                << tail;
        } else {
            EXPECT_TRUE(contains(tail, "</testsuite></testsuites>\n")) << label << '\n' << tail;
        }
        EXPECT_FALSE(contains(run.err, "bad_alloc")) << label << '\n' << run.err;
    }
#endif
}

}  // namespace
