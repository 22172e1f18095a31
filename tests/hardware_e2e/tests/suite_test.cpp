// The three test functions against the stand-in runners, as real child processes.
#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness/process/runners.hpp"
#include "tests/hardware_e2e/tests/suite_names.hpp"
#include "tests/hardware_e2e/tests/test_support.hpp"
#include "tests/support/fd_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace harness {
namespace {

using test_support::ScopedEnv;
namespace names = testing::suite_names;

// Runs one of the suite's tests as a test thread with the runners' output kept out of the log.
testing::TestRun run_quietly(const std::string& name, std::string* runner_output = nullptr) {
    test_support::FdCapture out(STDOUT_FILENO);
    test_support::FdCapture err(STDERR_FILENO);
    auto run = testing::run_as_test(name);
    (void)err.finish();
    const std::string text = out.finish();
    if (runner_output != nullptr) *runner_output = text;
    return run;
}

class SuiteWithStandInRunners : public ::testing::Test {
protected:
    testing::CleanRunnerEnvironment clean_;
};

TEST_F(SuiteWithStandInRunners, EachTestPassesOnlyWhenItsRunnerExitsWithZero) {
    struct Case {
        std::string name;
        const char* variable;
        const char* steps;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {names::compute, "KYN_SIM_COMPUTE_EXCHANGE", "print:fine", std::nullopt},
        {names::compute, "KYN_SIM_COMPUTE_EXCHANGE", "exit:1",
         "M730 test runner failed with exit status: 1"},
        {names::compute, "KYN_SIM_COMPUTE_EXCHANGE", "signal:9",
         "M730 test runner failed with signal: 9 (SIGKILL)"},
        {names::host, "KYN_SIM_HOST_EXCHANGE", "sleep:5", std::nullopt},
        {names::host, "KYN_SIM_HOST_EXCHANGE", "exit:1",
         "M730 host test runner failed with exit status: 1"},
        {names::host, "KYN_SIM_HOST_EXCHANGE", "signal:9",
         "M730 host test runner failed with signal: 9 (SIGKILL)"},
        {names::host, "KYN_SIM_HOST_EXCHANGE", "exit:bad",
         "M730 host test runner failed with exit status: 2"},
        // The host test leaves the remote mode off, so the remote action never applies to it.
        {names::host, "KYN_SIM_REMOTE_D2H", "exit:1", std::nullopt},
        {names::remote, "KYN_SIM_REMOTE_D2H", "", std::nullopt},
        {names::remote, "KYN_SIM_HOST_EXCHANGE", "exit:1", std::nullopt},
        {names::remote, "KYN_SIM_REMOTE_D2H", "exit:1",
         "M730 remote D2H test runner failed with exit status: 1"},
        {names::remote, "KYN_SIM_REMOTE_D2H", "signal:15",
         "M730 remote D2H test runner failed with signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) {
        ScopedEnv action(c.variable, c.steps);
        const auto run = run_quietly(c.name);
        EXPECT_EQ(run.failure, c.failure) << c.name << " with " << c.variable << "=" << c.steps;
        if (!c.failure) {
            EXPECT_EQ(run.report, "");
        }
    }
}

// The status check's report names the test's thread and the check's own line and column.
TEST_F(SuiteWithStandInRunners, FailedStatusCheckReportsThreadAndPosition) {
    ScopedEnv backtrace("KYN_BACKTRACE", "0");
    ScopedEnv compute_steps("KYN_SIM_COMPUTE_EXCHANGE", "exit:1");
    ScopedEnv host_steps("KYN_SIM_HOST_EXCHANGE", "exit:1");
    ScopedEnv remote_steps("KYN_SIM_REMOTE_D2H", "exit:1");
    struct Case {
        std::string name;
        std::string first_lines;
    };
    const Case cases[] = {
        {names::compute, "thread '" + names::compute +
                             "' failed at tests/hardware_e2e/suite.cpp:9:5:\n"
                             "M730 test runner failed with exit status: 1\n"},
        {names::host, "thread '" + names::host +
                          "' failed at tests/hardware_e2e/suite.cpp:18:5:\n"
                          "M730 host test runner failed with exit status: 1\n"},
        {names::remote, "thread '" + names::remote +
                            "' failed at tests/hardware_e2e/suite.cpp:33:5:\n"
                            "M730 remote D2H test runner failed with exit status: 1\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_quietly(c.name);
        EXPECT_EQ(run.report.substr(0, c.first_lines.size()), c.first_lines) << c.name;
    }
}

// A runner sees the suite's KYN_HOST_TEST_TILE, except the remote-tile runner, which is given
// its own three settings.
TEST_F(SuiteWithStandInRunners, RemoteTileSettingsReplaceTheSuitesOwnOnlyForThatTest) {
    ScopedEnv tile("KYN_HOST_TEST_TILE", "7");
    struct Case {
        std::string name;
        const char* line;
    };
    const Case cases[] = {
        {names::compute,
         "kyn-hardware-e2e: simulated M730 run (remote_d2h=unset, tile=7, bytes=unset)\n"},
        {names::host, "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=7, bytes=unset)\n"},
        {names::remote, "kyn-host-e2e: simulated M730 run (remote_d2h=1, tile=1471, bytes=1024)\n"},
    };
    for (const auto& c : cases) {
        std::string runner_output;
        const auto run = run_quietly(c.name, &runner_output);
        EXPECT_EQ(run.failure, std::nullopt);
        EXPECT_EQ(runner_output, c.line);
    }
    EXPECT_STREQ(std::getenv("KYN_HOST_TEST_TILE"), "7");
}

// The runner writes to the suite's own descriptors: output captured through std::cout (as the
// harness captures a test's output) never holds it.
TEST_F(SuiteWithStandInRunners, RunnerOutputBypassesTheTestsCapture) {
    ScopedEnv host("KYN_SIM_HOST_EXCHANGE", "print:straight to the console,eprint:and to stderr");
    std::ostringstream captured;
    std::streambuf* const old = std::cout.rdbuf(captured.rdbuf());
    test_support::FdCapture out(STDOUT_FILENO);
    test_support::FdCapture err(STDERR_FILENO);
    const auto run = testing::run_as_test(names::host);
    const std::string runner_errors = err.finish();
    const std::string runner_output = out.finish();
    std::cout.rdbuf(old);
    EXPECT_EQ(run.failure, std::nullopt);
    EXPECT_EQ(captured.str(), "");
    EXPECT_EQ(run.report, "");
    EXPECT_EQ(runner_output,
              "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n"
              "straight to the console\n");
    EXPECT_EQ(runner_errors, "and to stderr\n");
}

// Installs child settings for a scope, then puts back those a process starts with.
class ScopedRunnerSettings {
public:
    explicit ScopedRunnerSettings(const RunnerSettings& settings) { set_runner_settings(settings); }
    ~ScopedRunnerSettings() { set_runner_settings(RunnerSettings{}); }
    ScopedRunnerSettings(const ScopedRunnerSettings&) = delete;
    ScopedRunnerSettings& operator=(const ScopedRunnerSettings&) = delete;
};

// With a time limit, a runner still running when it passes is asked to end, and killed after the
// grace period when it ignores that; the test fails with the signal's status text, and its
// captured output says first why the runner was stopped. A runner within its limit is left be.
TEST_F(SuiteWithStandInRunners, ARunnerPastItsTimeLimitIsStoppedAndTheTestSaysWhy) {
    ScopedEnv backtrace("KYN_BACKTRACE", "0");
    RunnerSettings settings;
    settings.time_limit = std::chrono::seconds(1);
    settings.grace_period = std::chrono::milliseconds(200);
    const ScopedRunnerSettings limited(settings);
    struct Case {
        const char* steps;
        std::optional<std::string> status;
    };
    const Case cases[] = {
        {"sleep:30000", "signal: 15 (SIGTERM)"},
        {"ignore:15,sleep:30000", "signal: 9 (SIGKILL)"},
        {"sleep:10,exit:0", std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv host("KYN_SIM_HOST_EXCHANGE", c.steps);
        const auto run = run_quietly(names::host);
        if (!c.status) {
            EXPECT_EQ(run.failure, std::nullopt) << c.steps;
            EXPECT_EQ(run.report, "") << c.steps;
            continue;
        }
        EXPECT_EQ(run.failure, "M730 host test runner failed with " + *c.status) << c.steps;
        const std::string first_lines =
            "runner kyn-host-e2e exceeded its time limit of 1 s\n"
            "thread '" +
            names::host +
            "' failed at tests/hardware_e2e/suite.cpp:18:5:\n"
            "M730 host test runner failed with " +
            *c.status + "\n";
        EXPECT_EQ(run.report.substr(0, first_lines.size()), first_lines) << c.steps;
    }
}

}  // namespace
}  // namespace harness
