// Early ends of a run, end to end on harness_trials: a failure that ends the whole process while
// other tests finish, and a stop signal after a test closed descriptors it does not own. Each
// whole output is checked (a runner's own lines included), as is whatever the run's runners left
// running: nothing.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/mask.hpp"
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

// A whole output with what varies from run to run masked: times, the count of trials left out
// (it grows with the trials), and places in the trials' source.
std::string masked(const std::string& text) {
    static const std::regex filtered("[0-9]+ filtered out");
    static const std::regex place("trials\\.cpp:[0-9]+:[0-9]+");
    return std::regex_replace(
        std::regex_replace(test_support::mask_variable_parts(text), filtered, "<N> filtered out"),
        place, "trials.cpp:<L>:<C>");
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
    options.env["KYN_TRIALS_END_AFTER_MS"] = "200";
    options.env["KYN_TRIALS_SLEEP_MS"] = "500";
    // The runner is given longer than the other test takes to pass, so that a result written
    // while the runners are being ended would show.
    options.env["KYN_RUNNER_GRACE_MS"] = "900";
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

ProgramRun run_bounded(std::vector<std::string> args, ProgramOptions options = {}) {
    options.time_bound = std::chrono::milliseconds(kPatienceMs);
    return test_support::run_program(trials, with_trials(std::move(args)), options);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A test forks a helper (no exec), stops it with SIGTERM and waits for it: the helper is a plain
// process, so SIGTERM ends it, and the run goes on to its summary, on one thread or two.
TEST(ForkedHelper, IsAPlainProcessAndTheRunGoesOn) {
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        RunMark mark;  // a helper that survived is killed with the mark
        ProgramOptions options;
        mark.add_to(options);
        const ProgramRun run = run_bounded(
            {"--test-threads", threads, "--exact", "forks_and_stops_helper", "passes_after"},
            options);
        ASSERT_FALSE(run.timed_out) << "the run hung\n" << run.out << run.err;
        EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
        EXPECT_TRUE(contains(run.out, "\ntest result: ok. 2 passed; 0 failed;")) << run.out;
        EXPECT_EQ(mark.processes(), std::vector<int>{}) << "the helper outlived the run";
    }
}

// A helper that fails as a whole process does (std::terminate) ends alone: the parent's runner,
// whose record the helper inherited, goes on and passes.
TEST(ForkedHelper, ThatFailsLeavesTheParentsRunnersAlone) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "sleep:600";
    mark.add_to(options);
    const ProgramRun run = run_bounded(
        {"--test-threads", "2", "--exact", "launches_runner", "forked_helper_terminates"}, options);
    EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, "test launches_runner ... ok\n")) << run.out;
    EXPECT_TRUE(contains(run.out, "test forked_helper_terminates ... ok\n")) << run.out;
    EXPECT_EQ(mark.processes(), std::vector<int>{});
}

// exit() or quick_exit() in a test while the run is in progress: the runners end first, standard
// error says which test ended the process and how, and the status is never 0.
TEST(TestEndsTheProcess, TheRunnersEndFirstAndTheStatusIsNeverZero) {
    struct Case {
        std::string test;
        std::string how;  // as the message gives it
        int status;
    };
    const Case cases[] = {
        {"exits_with_zero", "exit(0) while the run was in progress; its status is 101 instead",
         101},
        {"quick_exits_with_three", "quick_exit(3) while the run was in progress", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.test);
        // After a failed test, on one thread: the report stops at the test that ended it.
        const ProgramRun serial =
            run_bounded({"--test-threads", "1", "--exact", "fails_plainly", c.test});
        EXPECT_EQ(serial.exit_code(), c.status) << serial.out << serial.err;
        const std::string said =
            "error: test '" + c.test + "' ended the process with " + c.how + "\n";
        EXPECT_EQ(serial.out,
                  "\nrunning 2 tests\ntest fails_plainly ... FAILED\ntest " + c.test + " ... ");
        EXPECT_EQ(serial.err, said);

        // While another test's runner sleeps: the runner is ended before the process.
        RunMark mark;
        ProgramOptions options;
        options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:30000";
        options.env["KYN_TRIALS_END_AFTER_MS"] = "300";
        mark.add_to(options);
        const ProgramRun parallel =
            run_bounded({"--test-threads", "2", "--exact", "launches_runner", c.test}, options);
        EXPECT_EQ(parallel.exit_code(), c.status) << parallel.out << parallel.err;
        EXPECT_EQ(parallel.out, "\nrunning 2 tests\n" + runner_line + "asleep\n");
        EXPECT_EQ(parallel.err, said);
        EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the run";
    }
}

// A crash in a test (abort, as a failed assert calls it) while another test's runner sleeps: the
// runner is ended before the process dies by the signal, and standard error says which test.
TEST(TestCrashes, TheRunnersEndBeforeTheProcessDies) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:30000";
    options.env["KYN_TRIALS_END_AFTER_MS"] = "300";
    mark.add_to(options);
    const ProgramRun run = run_bounded(
        {"--test-threads", "2", "--exact", "launches_runner", "aborts_after_sleep"}, options);
    ASSERT_FALSE(run.timed_out) << run.out << run.err;
    EXPECT_TRUE(WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGABRT)
        << run.wait_status;
    EXPECT_EQ(run.err,
              "error: test 'aborts_after_sleep' ended the process with signal 6 (SIGABRT)\n");
    EXPECT_EQ(run.out, "\nrunning 2 tests\n" + runner_line + "asleep\n");
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the run";
}

// SIGQUIT to the suite (the terminal's quit key, which no longer reaches the runners in their own
// sessions) takes the crash path: the runner is ended, standard error says the process was ended
// (no test did it), and the process dies by that signal.
TEST(TestCrashes, AQuitSignalToTheSuiteEndsTheRunnersAndBlamesNoTest) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:30000";
    mark.add_to(options);
    RunningProgram run(trials, with_trials({"--test-threads", "1", "--exact", "launches_runner"}),
                       options);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    ::kill(run.pid(), SIGQUIT);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << "the run did not end\n" << describe(run);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGQUIT) << *status;
    EXPECT_EQ(run.out(), "\nrunning 1 test\ntest launches_runner ... " + runner_line + "asleep\n");
    EXPECT_EQ(run.err(), "error: the process was ended with signal 3 (SIGQUIT)\n");
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the run";
}

// A pool thread started by the first test that uses it outlives that test: what it prints for a
// later test reaches the console as uncaptured output does, and a failure on it is reported on
// standard error, naming the thread and the test that started it.
TEST(ThreadOutlivingItsTest, PrintsToTheConsoleAndItsFailureIsReported) {
    const ProgramRun run = run_bounded(
        {"--test-threads", "1", "--exact", "pool_starts", "pool_prints_later", "pool_fails_later"});
    EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
    EXPECT_EQ(masked(run.out),
              "\nrunning 3 tests\n"
              "test pool_starts ... ok\n"
              "test pool_prints_later ... pool job of pool_prints_later\n"
              "ok\n"
              "test pool_fails_later ... ok\n"
              "\n"
              "test result: ok. 3 passed; 0 failed; 0 ignored; 0 measured; <N> filtered out; "
              "finished in <T>s\n"
              "\n");
    EXPECT_EQ(masked(run.err),
              "thread '<unnamed>' failed at tests/trials/trials.cpp:<L>:<C>:\n"
              "pool job of pool_fails_later failed\n"
              "note: set KYN_BACKTRACE=1 to print a stack trace\n"
              "error: thread '<unnamed>', started by test 'pool_starts', failed after that test "
              "had ended: pool job of pool_fails_later failed\n");
}

// The small ones: a test whose thread ends early gets a reason; a test's start does not reset
// the format of a test still running; a sibling that collects any child's status costs a
// runner's test its status, which it then says plainly.
TEST(SmallEnds, ThreadEndedEarlyStreamsKeptAndAStatusCollectedElsewhere) {
    const ProgramRun ended = run_bounded({"--exact", "ends_its_thread"});
    EXPECT_EQ(ended.exit_code(), 101);
    EXPECT_EQ(masked(ended.out),
              "\nrunning 1 test\n"
              "test ends_its_thread ... FAILED\n"
              "\n"
              "failures:\n"
              "\n"
              "---- ends_its_thread stdout ----\n"
              "note: the test's thread was ended (pthread_exit or a cancellation) before the test "
              "returned\n"
              "\n"
              "failures:\n"
              "    ends_its_thread\n"
              "\n"
              "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; <N> filtered out; "
              "finished in <T>s\n"
              "\n");
    EXPECT_EQ(ended.err, "");

    ProgramOptions slow;
    slow.env["KYN_TRIALS_SLEEP_MS"] = "300";
    const ProgramRun formats =
        run_bounded({"--test-threads", "2", "--exact", "keeps_hex_while_others_start",
                     "passes_after", "fails_plainly", "child_throws_value"},
                    slow);
    EXPECT_TRUE(contains(formats.out, "test keeps_hex_while_others_start ... ok\n")) << formats.out;

    ProgramOptions collected;
    collected.env["KYN_TRIALS_SLEEP_MS"] = "800";
    collected.env["KYN_SIM_HOST_EXCHANGE"] = "sleep:200";
    const ProgramRun sibling = run_bounded(
        {"--test-threads", "2", "--exact", "waits_for_any_process", "launches_runner"}, collected);
    // Which thread collects the status first is a race: either the runner's test saw it, or it
    // says where it went.
    if (!contains(sibling.out, "test launches_runner ... ok\n")) {
        EXPECT_TRUE(contains(sibling.out,
                             "launch the runner: the runner's exit status was collected "
                             "elsewhere in the process: os error 10 (no child process)"))
            << sibling.out;
    }
}

}  // namespace
