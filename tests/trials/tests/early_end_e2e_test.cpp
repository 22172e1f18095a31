// Early ends of a run, end to end on harness_trials, as one table: every way a run can end before
// its summary (a stop signal to the suite or its job's group, SIGKILL, Ctrl-Z then kill -9, a
// test that crashes, overflows its stack, trips a CPU limit or a seccomp filter, ends the process
// with exit(), _exit() or err(), or makes a fork handler throw) against the same invariants: the
// status says how it ended, standard output holds exactly what was written before the end,
// standard error says what ended it (and nothing else), the log file holds no line for a test
// that did not finish, and no process of the run is left once the grace periods are over.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/mask.hpp"
#include "tests/support/run_mark.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::RunMark;
using test_support::RunningProgram;

const std::string trials = KYN_TRIALS_PATH;
// Bounds every wait; a run that keeps to the rules ends well within it.
constexpr int kPatienceMs = 30'000;
// The runners' grace period in these runs.
constexpr int kGraceMs = 300;

const std::string runner_line =
    "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n";
const std::string log_warning = "warning: `--logfile` is deprecated";

std::vector<std::string> with_trials(std::vector<std::string> args) {
    args.insert(args.begin(), trials);
    return args;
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

// What the test does to the run once its runner said "asleep": nothing (the run ends by itself,
// and the trials that wait for the go file go at once), create the go file (a test that ends the
// process does it then), or send a signal.
enum class Ending { None, GoAfterAsleep, SignalToSuite, SignalToGroup, StopThenKillGroup };

// How the suite must end: by a signal, or with an exit status.
struct Ended {
    bool by_signal;
    int number;
};
constexpr Ended exited(int status) {
    return {false, status};
}
constexpr Ended killed_by(int signal_number) {
    return {true, signal_number};
}

struct EarlyEnd {
    std::string name;
    std::vector<std::string> args;  // the suite is always given --logfile as well
    std::map<std::string, std::string> env;
    Ending ending = Ending::None;
    int signal_number = 0;  // what the ending sends
    Ended ended = exited(0);
    std::string out;       // the whole of standard output, masked
    std::string err;       // the whole of standard error, masked, after the log file's warning
    std::string log;       // the whole log file
    bool log_file = true;  // whether the suite is given one (a test that closes it may not)
    // A sanitizer reports this end its own way, after the suite's line, and decides the status.
    bool sanitizer_reports = false;
};

std::string describe(const RunningProgram& run) {
    return "standard output:\n" + run.out() + "standard error:\n" + run.err();
}

void run_case(const EarlyEnd& c) {
    SCOPED_TRACE(c.name);
    const test_support::TempDir dir("early-end");
    const std::string log = (dir.path() / "log").string();
    const RunMark mark;
    ProgramOptions options;
    options.own_process_group = true;
    options.env["KYN_RUNNER_GRACE_MS"] = std::to_string(kGraceMs);
    for (const auto& [name, value] : c.env) options.env[name] = value;
    mark.add_to(options);
    const std::string go = (dir.path() / "go").string();
    options.env["KYN_TRIALS_GO"] = go;
    if (c.ending == Ending::None) test_support::write_file(go, "");
    std::vector<std::string> args;
    if (c.log_file) args = {"--logfile", log};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunningProgram run(trials, with_trials(args), options);
    if (c.ending != Ending::None) {
        ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
        switch (c.ending) {
            case Ending::GoAfterAsleep:
                test_support::write_file(go, "");
                break;
            case Ending::SignalToSuite:
                ::kill(run.pid(), c.signal_number);
                break;
            case Ending::SignalToGroup:
                ::kill(-run.pid(), c.signal_number);
                break;
            case Ending::StopThenKillGroup:
                ::kill(-run.pid(), SIGTSTP);
                ASSERT_TRUE(run.wait_until_stopped(kPatienceMs)) << describe(run);
                ::kill(-run.pid(), SIGKILL);
                break;
            case Ending::None:
                break;
        }
    }
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << "the run did not end\n" << describe(run);
    const std::string err = (c.log_file ? log_warning : "") + c.err;
#ifdef KYN_SANITIZED
    const bool reported_by_sanitizer = c.sanitizer_reports;
#else
    const bool reported_by_sanitizer = false;
#endif
    if (reported_by_sanitizer) {
        EXPECT_EQ(masked(run.err()).substr(0, err.size()), err);
    } else if (c.ended.by_signal) {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.ended.number)
            << "wait status " << *status << "\n"
            << describe(run);
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.ended.number)
            << "wait status " << *status << "\n"
            << describe(run);
    }
    EXPECT_EQ(masked(run.out()), c.out);
    if (!reported_by_sanitizer) {
        EXPECT_EQ(masked(run.err()), err);
    }
    if (c.log_file) {
        EXPECT_EQ(test_support::read_file(log), c.log);
    }
    // Whatever is left is given the two grace periods of an ending, and a little more.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kGraceMs);
    while (!mark.processes().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a process of the run outlived it";
}

const std::string asleep = "print:asleep,sleep:30000";
const std::string two_running = "\nrunning 2 tests\n" + runner_line + "asleep\n";

std::string ended_by(const std::string& test, const std::string& how) {
    return "error: test '" + test + "' ended the process with " + how +
           " while the run was in progress";
}

// However the job ends, nothing of it is left: SIGKILL to its group (a CI system's way) or to the
// suite alone, and Ctrl-Z then kill -9, while runners run with a helper, a daemon that left their
// session, one five deep and one that ignores SIGTERM and keeps forking.
TEST(EarlyEnds, NothingOfTheJobIsLeftHoweverItIsKilled) {
    const std::map<std::string, std::string> env = {
        {"KYN_SIM_HOST_EXCHANGE", "helper:30000,daemon:30000,deep:30000,stubborn:30000," + asleep},
        {"KYN_TRIALS_SLEEP_MS", "30000"}};
    const std::vector<std::string> args = {"--test-threads", "2", "--exact", "launches_runner",
                                           "sleeps_then_passes"};
    const EarlyEnd cases[] = {
        {"SIGKILL to the group", args, env, Ending::SignalToGroup, SIGKILL, killed_by(SIGKILL),
         two_running, "", ""},
        {"SIGKILL to the suite alone", args, env, Ending::SignalToSuite, SIGKILL,
         killed_by(SIGKILL), two_running, "", ""},
        {"Ctrl-Z then kill -9", args, env, Ending::StopThenKillGroup, 0, killed_by(SIGKILL),
         two_running, "", ""},
        {"SIGTERM to the suite", args, env, Ending::SignalToSuite, SIGTERM, killed_by(SIGTERM),
         two_running, "", ""},
        {"SIGHUP to the group", args, env, Ending::SignalToGroup, SIGHUP, killed_by(SIGHUP),
         two_running, "", ""},
    };
    for (const EarlyEnd& c : cases) run_case(c);
}

// A runner that ends by itself leaves nothing behind either, however deep or stubborn what it
// started: the run ends with its summary.
TEST(EarlyEnds, WhatARunnerLeftIsEndedWithTheRun) {
    run_case({"a runner that leaves daemons behind",
              {"--test-threads", "1", "--exact", "launches_runner"},
              {{"KYN_SIM_HOST_EXCHANGE", "deep:30000,stubborn:30000,print:asleep,sleep:500"}},
              Ending::None,
              0,
              exited(0),
              "\nrunning 1 test\ntest launches_runner ... " + runner_line +
                  "asleep\nok\n\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; <N> "
                  "filtered out; finished in <T>s\n\n",
              "",
              "ok launches_runner\n"});
}

// A test that crashes, however, while another test's runner sleeps: the runner is ended before
// the process dies at once by that signal, and standard error says which test ended it. A stack
// overflow is reported as any crash; so are the signals the kernel sends with a code of its own
// (a CPU time limit, a seccomp filter), which a handler must raise again.
TEST(EarlyEnds, ACrashEndsTheRunnersThenTheProcessByItsSignal) {
    struct Crash {
        const char* test;
        int signal_number;
        const char* said;
    };
    const Crash crashes[] = {
        {"aborts_after_sleep", SIGABRT, "signal 6 (SIGABRT)"},
        {"overflows_its_stack", SIGSEGV, "signal 11 (SIGSEGV)"},
        {"exceeds_its_cpu_limit", SIGXCPU, "signal 24 (SIGXCPU)"},
        {"trips_a_seccomp_filter", SIGSYS, "signal 31 (SIGSYS)"},
    };
    for (const Crash& crash : crashes) {
        run_case({crash.test,
                  {"--test-threads", "2", "--exact", "launches_runner", crash.test},
                  {{"KYN_SIM_HOST_EXCHANGE", asleep}},
                  Ending::GoAfterAsleep,
                  0,
                  killed_by(crash.signal_number),
                  two_running,
                  "error: test '" + std::string(crash.test) + "' ended the process with " +
                      crash.said + "\n",
                  "",
                  true,
                  crash.signal_number == SIGSEGV});
    }
    // SIGQUIT to the suite (a quit key): no test did it.
    run_case({"SIGQUIT to the suite",
              {"--test-threads", "1", "--exact", "launches_runner"},
              {{"KYN_SIM_HOST_EXCHANGE", asleep}},
              Ending::SignalToSuite,
              SIGQUIT,
              killed_by(SIGQUIT),
              "\nrunning 1 test\ntest launches_runner ... " + runner_line + "asleep\n",
              "error: the process was ended with signal 3 (SIGQUIT)\n",
              ""});
}

// A test that ends the process itself while the run is in progress, however it does it: the
// runners end first, standard error says which test ended the process and how, and the status
// is never one the system would read as success (exit(256) would).
TEST(EarlyEnds, ATestThatEndsTheProcessEndsTheRunnersFirstAndNeverSucceeds) {
    struct Request {
        const char* how;
        const char* said;
        int status;
        const char* before;  // what the function itself prints
    };
    const Request requests[] = {
        {"exit:0", "exit(0)", 101, ""},
        {"exit:256", "exit(256)", 101, ""},
        {"_exit:0", "_exit(0)", 101, ""},
        {"_Exit:0", "_Exit(0)", 101, ""},
        {"_exit:7", "_exit(7)", 7, ""},
        {"err:3", "err(3)", 3, "harness_trials: err from a test: Input/output error\n"},
        {"errx:0", "errx(0)", 101, "harness_trials: errx from a test\n"},
    };
    for (const Request& request : requests) {
        std::string said = ended_by("ends_the_process_as_asked", request.said);
        if (request.status == 101) said += "; its status is 101 instead";
        run_case(
            {request.how,
             {"--test-threads", "2", "--exact", "launches_runner", "ends_the_process_as_asked"},
             {{"KYN_SIM_HOST_EXCHANGE", asleep}, {"KYN_TRIALS_END_HOW", request.how}},
             Ending::GoAfterAsleep,
             0,
             exited(request.status),
             two_running,
             request.before + said + "\n",
             ""});
    }
    // After a failed test, on one thread: the report stops at the test that ended the process.
    run_case({"exit after a failure",
              {"--test-threads", "1", "--exact", "fails_plainly", "exits_with_zero"},
              {},
              Ending::None,
              0,
              exited(101),
              "\nrunning 2 tests\ntest fails_plainly ... FAILED\ntest exits_with_zero ... ",
              ended_by("exits_with_zero", "exit(0)") + "; its status is 101 instead\n",
              "failed fails_plainly\n"});
    run_case({"quick_exit after a failure",
              {"--test-threads", "1", "--exact", "fails_plainly", "quick_exits_with_three"},
              {},
              Ending::None,
              0,
              exited(3),
              "\nrunning 2 tests\ntest fails_plainly ... FAILED\ntest quick_exits_with_three ... ",
              ended_by("quick_exits_with_three", "quick_exit(3)") + "\n",
              "failed fails_plainly\n"});
}

// A stop decides how the process ends, even when a test reacts to its runner's end by ending the
// process another way (abort(), as an assert does) or by failing a check whose report would go
// straight to standard error: nothing more is written, and the process ends by the stop signal.
TEST(EarlyEnds, AStopDecidesAndNothingMoreIsWritten) {
    const std::string one_running = "\nrunning 1 test\ntest ";
    const EarlyEnd cases[] = {
        {"SIGINT to the suite, the test aborts",
         {"--test-threads", "1", "--exact", "aborts_when_its_runner_fails"},
         {{"KYN_SIM_HOST_EXCHANGE", asleep}},
         Ending::SignalToSuite,
         SIGINT,
         killed_by(SIGINT),
         one_running + "aborts_when_its_runner_fails ... " + runner_line + "asleep\n",
         "",
         ""},
        {"Ctrl-C to the job, the test aborts",
         {"--test-threads", "1", "--exact", "aborts_when_its_runner_fails"},
         {{"KYN_SIM_HOST_EXCHANGE", asleep}},
         Ending::SignalToGroup,
         SIGINT,
         killed_by(SIGINT),
         one_running + "aborts_when_its_runner_fails ... " + runner_line + "asleep\n",
         "",
         ""},
        {"SIGINT without capture, the test's check fails",
         {"--nocapture", "--test-threads", "1", "--exact", "launches_runner"},
         {{"KYN_SIM_HOST_EXCHANGE", asleep}},
         Ending::SignalToSuite,
         SIGINT,
         killed_by(SIGINT),
         one_running + "launches_runner ... " + runner_line + "asleep\n",
         "",
         ""},
        // A test closes every descriptor it did not open, as daemon-style code does; a stop
        // signal that comes later still ends the runner, then the run.
        {"SIGTERM after a test closed every descriptor",
         {"--test-threads", "1", "--exact", "closes_descriptors", "launches_runner"},
         {{"KYN_SIM_HOST_EXCHANGE", asleep}},
         Ending::SignalToSuite,
         SIGTERM,
         killed_by(SIGTERM),
         "\nrunning 2 tests\ntest closes_descriptors ... ok\ntest launches_runner ... " +
             runner_line + "asleep\n",
         "",
         "",
         false},
    };
    for (const EarlyEnd& c : cases) run_case(c);
}

// A test ends the whole process (std::terminate) while a runner that ignores SIGTERM runs and
// another test is about to pass. The failure hook holds both streams from the first: the dying
// test's captured output and its report are the last of the run, the runner is ended after
// them, and the test that passed in the meantime is reported nowhere, the log file included.
TEST(EarlyEnds, AFailureThatEndsTheProcessIsTheLastThingWritten) {
    run_case(
        {"std::terminate",
         {"--test-threads", "3", "--exact", "launches_runner", "terminates_after_sleep",
          "sleeps_then_passes"},
         {{"KYN_SIM_HOST_EXCHANGE", "ignore:15,print:asleep,sleep:30000"},
          {"KYN_TRIALS_END_AFTER_MS", "200"},
          {"KYN_TRIALS_SLEEP_MS", "500"},
          {"KYN_TRIALS_SLEEP_AFTER_GO", "1"}},
         Ending::GoAfterAsleep,
         0,
         killed_by(SIGABRT),
         "\nrunning 3 tests\n" + runner_line + "asleep\nterminates_after_sleep captured this\n",
         "thread 'terminates_after_sleep' failed:\n"
         "the process was ended by std::terminate\n"
         "note: set KYN_BACKTRACE=1 to print a stack trace\n",
         ""});
    // A fork handler of a test throws out of fork(), which ends the process the same way:
    // nothing of the harness is held across a fork, so the runners are ended all the same.
    run_case({"a fork handler that throws",
              {"--test-threads", "2", "--exact", "launches_runner", "fork_handler_throws"},
              {{"KYN_SIM_HOST_EXCHANGE", asleep}},
              Ending::GoAfterAsleep,
              0,
              killed_by(SIGABRT),
              two_running,
              "thread 'fork_handler_throws' failed:\n"
              "a fork handler threw\n"
              "note: set KYN_BACKTRACE=1 to print a stack trace\n",
              ""});
}

// A log file that would block the run (a FIFO nobody reads) is refused before anything is
// written, at once.
TEST(EarlyEnds, ALogFileThatIsAFifoIsRefusedAtOnce) {
    const test_support::TempDir dir("log-fifo");
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ProgramOptions options;
    options.time_bound = std::chrono::milliseconds(kPatienceMs);
    const ProgramRun run = test_support::run_program(
        trials, with_trials({"--logfile", fifo, "--exact", "passes_after"}), options);
    ASSERT_FALSE(run.timed_out) << "the run waited for a reader";
    EXPECT_EQ(run.exit_code(), 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, log_warning + "error: io error when listing tests: the log file " + fifo +
                           " is neither a regular file nor a terminal-like device: os error 22 "
                           "(invalid input): Invalid argument\n");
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
// the format of a test still running; a sibling that collects any child's status does not cost a
// runner's test its status.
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
    // The runner is not the suite's child but its guard's: its test always gets its status.
    EXPECT_TRUE(contains(sibling.out, "test launches_runner ... ok\n")) << sibling.out;
}

}  // namespace
