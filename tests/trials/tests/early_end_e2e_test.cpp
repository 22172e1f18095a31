// Early ends of a run, end to end on harness_trials: a failure that ends the whole process while
// other tests finish, and a stop signal after a test closed descriptors it does not own. Each
// whole output is checked (a runner's own lines included), as is whatever the run's runners left
// running: nothing.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/run_mark.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::RunMark;
using test_support::RunningProgram;

const std::string trials = KYN_TRIALS_PATH;
// Bounds every wait; a run that keeps to the rules ends well within it.
constexpr int kPatienceMs = 30'000;

const std::string runner_line =
    "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n";

std::vector<std::string> with_trials(std::vector<std::string> args) {
    args.insert(args.begin(), trials);
    return args;
}

std::string describe(const RunningProgram& run) {
    return "standard output:\n" + run.out() + "standard error:\n" + run.err();
}

// A test ends the whole process while a runner that ignores SIGTERM runs and another test is
// about to pass. The failure hook holds both streams from the first: the dying test's captured
// output and its report are the last of the run, the runner is killed after them, and the test
// that passed in the meantime is reported nowhere, the log file included.
TEST(ProcessFailure, ReportsTheFailingTestThenEndsTheRunnersAndNothingElseIsWritten) {
    const test_support::TempDir dir("early-end-log");
    const std::string log = (dir.path() / "log").string();
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "ignore:15,print:asleep,sleep:30000";
    options.env["KYN_TRIALS_END_AFTER_MS"] = "300";
    options.env["KYN_TRIALS_SLEEP_MS"] = "1000";
    mark.add_to(options);
    RunningProgram run(
        trials,
        with_trials({"--test-threads", "3", "--logfile", log, "--exact", "launches_runner",
                     "terminates_after_sleep", "sleeps_then_passes"}),
        options);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << describe(run);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
    EXPECT_EQ(run.out(), "\nrunning 3 tests\n" + runner_line +
                             "asleep\n"
                             "terminates_after_sleep captured this\n");
    EXPECT_EQ(run.err(),
              "warning: `--logfile` is deprecated"
              "thread 'terminates_after_sleep' failed:\n"
              "the process was ended by std::terminate\n"
              "note: set KYN_BACKTRACE=1 to print a stack trace\n");
    EXPECT_EQ(test_support::read_file(log), "");
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the run";
}

// A test closes every descriptor it did not open, as daemon-style code does; a stop signal that
// comes later still ends the runner, then the run by that signal, without a word of a result.
TEST(StopSignal, StillEndsTheRunAfterATestClosedEveryDescriptor) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:30000";
    mark.add_to(options);
    RunningProgram run(
        trials,
        with_trials({"--test-threads", "1", "--exact", "closes_descriptors", "launches_runner"}),
        options);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    ::kill(run.pid(), SIGTERM);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << "the run did not end\n" << describe(run);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_EQ(run.out(),
              "\nrunning 2 tests\n"
              "test closes_descriptors ... ok\n"
              "test launches_runner ... " +
                  runner_line + "asleep\n");
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the run";
}

}  // namespace
