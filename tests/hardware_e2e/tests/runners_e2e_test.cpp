// The suite executable and the runners it starts: where the runners' lines go with each report
// format, and that no runner outlives the suite, however the suite ends.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardware_e2e/tests/suite_names.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_mark.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::RunMark;
using test_support::RunningProgram;
namespace names = harness::testing::suite_names;

const std::string suite = KYN_SUITE_EXECUTABLE;
const std::string jq = "/usr/bin/jq";
const std::string xmllint = "/usr/bin/xmllint";

const std::vector<std::string> runner_lines = {
    "kyn-hardware-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n",
    "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n",
    "kyn-host-e2e: simulated M730 run (remote_d2h=1, tile=1471, bytes=1024)\n",
};

bool installed(const std::string& program) {
    return ::access(program.c_str(), X_OK) == 0;
}

ProgramOptions experimental() {
    ProgramOptions options;
    options.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    return options;
}

std::vector<std::string> with_suite(std::vector<std::string> args) {
    args.insert(args.begin(), suite);
    return args;
}

std::vector<std::string> with_runner_suite(const std::string& executable,
                                           std::vector<std::string> args) {
    args.insert(args.begin(), executable);
    return args;
}

// JSON lines and the JUnit document own standard output: the runners' lines go to standard
// error, as they are written, and each report reads back through a real parser. The console
// reports keep the runners' lines on standard output.
TEST(RunnerOutput, MachineReadableReportsSendTheRunnersToStandardError) {
    struct Case {
        std::string format;
        std::vector<std::string> parser;  // reads standard output; none for the console formats
    };
    const Case cases[] = {
        {"pretty", {}},
        {"terse", {}},
        // Every line on its own is one JSON object.
        {"json", {jq, "-e", "-n", "-R", "[inputs | fromjson | type == \"object\"] | all"}},
        {"junit", {xmllint, "--noout", "-"}},
    };
    for (const auto& c : cases) {
        if (!c.parser.empty() && !installed(c.parser.front())) {
            ADD_FAILURE() << c.parser.front() << " is not installed; it reads the report back";
            continue;
        }
        const ProgramRun run = test_support::run_program(
            suite,
            with_suite({"-Z", "unstable-options", "--format", c.format, "--include-ignored"}),
            experimental());
        EXPECT_EQ(run.exit_code(), 0) << c.format << "\n" << run.out << run.err;
        const bool console = c.parser.empty();
        const std::string& with_lines = console ? run.out : run.err;
        const std::string& without_lines = console ? run.err : run.out;
        for (const std::string& line : runner_lines) {
            EXPECT_NE(with_lines.find(line), std::string::npos) << c.format << ": " << line;
            EXPECT_EQ(without_lines.find(line), std::string::npos) << c.format << ": " << line;
        }
        if (!console) {
            // Nothing but the runners' lines on standard error.
            EXPECT_EQ(run.err.size(),
                      runner_lines[0].size() + runner_lines[1].size() + runner_lines[2].size())
                << run.err;
            ProgramOptions input;
            input.input = run.out;
            const ProgramRun parsed = test_support::run_program(c.parser.front(), c.parser, input);
            EXPECT_EQ(parsed.exit_code(), 0) << c.format << " does not parse:\n"
                                             << parsed.err << run.out;
        }
    }
}

const std::string host_announcement = "kyn-host-e2e: simulated M730 run";
// Bounds every wait of these tests; a run that keeps to the rules ends well within it.
constexpr int kPatienceMs = 20'000;

std::string describe(const RunningProgram& run) {
    return "standard output:\n" + run.out() + "standard error:\n" + run.err();
}

// A signal sent to the suite alone while its runner sleeps: the suite asks the runner to end,
// kills it after the grace period when it will not, reaps it, and then ends by that signal.
TEST(RunnerLifecycle, ASignalToTheSuiteEndsItsRunnerThenTheSuiteBySameSignal) {
    struct Case {
        int signal_number;
        std::string steps;
    };
    const Case cases[] = {
        {SIGTERM, "print:asleep,sleep:30000"},
        {SIGINT, "print:asleep,sleep:30000"},
        {SIGHUP, "print:asleep,sleep:30000"},
        {SIGTERM, "ignore:15,print:asleep,sleep:30000"},
    };
    // The grace period before SIGKILL is cut short here; the test below proves the default.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " with " + c.steps);
        RunMark mark;
        ProgramOptions options;
        options.env["KYN_SIM_HOST_EXCHANGE"] = c.steps;
        options.env["KYN_RUNNER_GRACE_MS"] = "300";
        mark.add_to(options);
        RunningProgram run(suite, with_suite({"--include-ignored", "host_exchange"}), options);
        ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
        EXPECT_EQ(mark.processes(run.pid()).size(), 1U);

        ::kill(run.pid(), c.signal_number);
        const std::optional<int> status = run.wait(kPatienceMs);
        ASSERT_TRUE(status.has_value()) << "the suite did not end\n" << describe(run);
        EXPECT_TRUE(WIFSIGNALED(*status)) << *status << "\n" << describe(run);
        EXPECT_EQ(WTERMSIG(*status), c.signal_number) << describe(run);
        EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the suite";
    }
}

// The real grace period, which the other tests cut short: a runner that will not end on SIGTERM
// goes on, ticking every quarter of a second, for about three seconds before it is killed.
TEST(RunnerLifecycle, ARunnerThatIgnoresSigtermGetsTheDefaultGracePeriod) {
    RunMark mark;
    ProgramOptions options;
    std::string ticking = "ignore:15,print:asleep";
    for (int i = 0; i < 80; ++i) ticking += ",print:tick,sleep:250";
    options.env["KYN_SIM_HOST_EXCHANGE"] = ticking;
    mark.add_to(options);
    RunningProgram run(suite, with_suite({"--include-ignored", "host_exchange"}), options);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    const std::size_t before = run.out().size();
    ::kill(run.pid(), SIGTERM);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << describe(run);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    std::size_t ticks = 0;
    for (std::size_t at = run.out().find("tick\n", before); at != std::string::npos;
         at = run.out().find("tick\n", at + 1))
        ++ticks;
    // At least two seconds' worth: far more than a cut-short grace, whatever the machine's load.
    EXPECT_GE(ticks, 8U) << describe(run);
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the suite";
}

// A hangup to a suite started under nohup changes nothing: the run goes on to its end.
TEST(RunnerLifecycle, ASignalIgnoredAtStartStaysIgnored) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:1000";
    mark.add_to(options);
    RunningProgram run("/usr/bin/nohup",
                       {"/usr/bin/nohup", suite, "--include-ignored", "host_exchange"}, options);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    ::kill(run.pid(), SIGHUP);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << describe(run);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << describe(run);
    EXPECT_NE(run.out().find("test result: ok. 1 passed"), std::string::npos) << describe(run);
}

// A process's state letter from /proc ('T' when stopped), or '?' when it cannot be read.
char process_state(int pid) {
    const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// Drops the lines the stand-in runners print themselves (their announcements and "asleep"),
// which reach standard output uncaptured, wherever they fall.
std::string without_runner_lines(const std::string& out) {
    std::istringstream lines(out);
    std::string kept;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("kyn-") || line == "asleep") continue;
        kept += line + "\n";
    }
    return kept;
}

const std::string hardware_announcement =
    "kyn-hardware-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n";

// A stop signal is not a result. From the moment it arrives the run starts no test, reports no
// result, writes no summary and no log line; it ends the runners, then ends by that signal. On
// one thread (the queued tests must not start, only to be refused) and on three (the runners it
// kills must not show as failures).
TEST(RunnerLifecycle, AStopSignalReportsNothingMore) {
    for (const std::string threads : {"1", "3"}) {
        SCOPED_TRACE(threads + " threads");
        const test_support::TempDir dir("stop-signal-log");
        const std::string log = (dir.path() / "log").string();
        RunMark mark;
        ProgramOptions options;
        for (const char* steps :
             {"KYN_SIM_COMPUTE_EXCHANGE", "KYN_SIM_HOST_EXCHANGE", "KYN_SIM_REMOTE_D2H"})
            options.env[steps] = "print:asleep,sleep:30000";
        mark.add_to(options);
        RunningProgram run(
            suite, with_suite({"--include-ignored", "--test-threads", threads, "--logfile", log}),
            options);
        const std::size_t running = threads == "1" ? 1 : 3;
        ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs, running)) << describe(run);
        ::kill(run.pid(), SIGTERM);
        const std::optional<int> status = run.wait(kPatienceMs);
        ASSERT_TRUE(status.has_value()) << "the suite did not end\n" << describe(run);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
        if (running == 1) {
            // The first test's prefix was written when it started; its runner's lines follow.
            EXPECT_EQ(run.out(), "\nrunning 3 tests\ntest " + names::compute + " ... " +
                                     hardware_announcement + "asleep\n");
        } else {
            EXPECT_EQ(without_runner_lines(run.out()), "\nrunning 3 tests\n");
        }
        EXPECT_EQ(run.err(), "warning: `--logfile` is deprecated");
        EXPECT_EQ(test_support::read_file(log), "");
        EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the suite";
    }
}

// Where the system refuses pidfd_open (a kernel before 5.3, a container whose seccomp profile
// lacks it), runners start, end, are held to their time limit and are ended with the suite all
// the same: a runner is watched through its guard's line, and a tree being ended is looked at
// again every few milliseconds rather than waited on.
TEST(RunnerLifecycle, WithoutProcessFileDescriptorsRunnersStillStartAndEnd) {
    const std::string refuse = KYN_EXEC_WITH_SYSCALL_REFUSED;
    const auto refused = [&](int error, std::vector<std::string> args) {
        args.insert(args.begin(),
                    {refuse, std::to_string(SYS_pidfd_open), std::to_string(error), suite});
        return args;
    };
    for (const int error : {ENOSYS, EPERM}) {
        const ProgramRun run =
            test_support::run_program(refuse, refused(error, {"--include-ignored"}));
        EXPECT_EQ(run.exit_code(), 0) << error << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find("\ntest result: ok. 3 passed; 0 failed;"), std::string::npos)
            << run.out;
    }

    ProgramOptions limited;
    limited.env["KYN_SIM_HOST_EXCHANGE"] = "sleep:30000";
    limited.env["KYN_RUNNER_TIMEOUT"] = "1";
    const ProgramRun over = test_support::run_program(
        refuse, refused(ENOSYS, {"--include-ignored", "host_exchange"}), limited);
    EXPECT_EQ(over.exit_code(), 101) << over.out << over.err;
    EXPECT_NE(over.out.find("runner kyn-host-e2e exceeded its time limit of 1 s\n"),
              std::string::npos)
        << over.out;
    EXPECT_NE(over.out.find("M730 host test runner failed with signal: 15 (SIGTERM)\n"),
              std::string::npos)
        << over.out;

    RunMark mark;
    ProgramOptions sleeping;
    sleeping.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:30000";
    mark.add_to(sleeping);
    RunningProgram run(refuse, refused(ENOSYS, {"--include-ignored", "host_exchange"}), sleeping);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    ::kill(run.pid(), SIGTERM);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << describe(run);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the suite";
}

// The run ends early while another test's runner is still running: with fail-fast after a
// failure, or on an I/O error once standard output is a closed pipe. That runner ends before the
// suite does (killed after the grace period when it ignores SIGTERM), and nothing follows the
// summary.
TEST(RunnerLifecycle, ARunEndedEarlyEndsTheRunnersStillRunning) {
    {
        SCOPED_TRACE("fail-fast");
        RunMark mark;
        ProgramOptions options = experimental();
        // The host runner will not end on SIGTERM and talks all the time, so a line of it would
        // follow the summary if it were written before the runner was killed.
        std::string ticking = "ignore:15";
        for (int i = 0; i < 150; ++i) ticking += ",print:tick,sleep:200";
        options.env["KYN_SIM_HOST_EXCHANGE"] = ticking;
        options.env["KYN_SIM_COMPUTE_EXCHANGE"] = "sleep:800,exit:1";
        options.env["KYN_RUNNER_GRACE_MS"] = "300";
        mark.add_to(options);
        RunningProgram run(suite,
                           with_suite({"-Z", "unstable-options", "--fail-fast", "--include-ignored",
                                       "--test-threads", "2", "compute_exchange", "host_exchange"}),
                           options);
        ASSERT_TRUE(run.wait_for_output(host_announcement, false, kPatienceMs)) << describe(run);
        const std::optional<int> status = run.wait(kPatienceMs);
        ASSERT_TRUE(status.has_value()) << describe(run);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << *status;
        EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the suite";
        const std::string summary = "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; ";
        const std::size_t at = run.out().find(summary);
        ASSERT_NE(at, std::string::npos) << describe(run);
        // The summary line and the blank line after it end the output.
        EXPECT_EQ(run.out().find('\n', at + summary.size()), run.out().size() - 2) << describe(run);
        EXPECT_EQ(run.err(), "");
    }
    {
        SCOPED_TRACE("closed standard output");
        RunMark mark;
        ProgramOptions options;
        options.env["KYN_SIM_HOST_EXCHANGE"] = "sleep:30000";
        // The compute test's result is the suite's first write after the pipe is closed.
        options.env["KYN_SIM_COMPUTE_EXCHANGE"] = "sleep:1500";
        mark.add_to(options);
        RunningProgram run(suite,
                           with_suite({"--include-ignored", "--test-threads", "2",
                                       "compute_exchange", "host_exchange"}),
                           options);
        ASSERT_TRUE(run.wait_for_output(host_announcement, false, kPatienceMs)) << describe(run);
        ASSERT_TRUE(run.wait_for_output("kyn-hardware-e2e: simulated", false, kPatienceMs));
        ASSERT_EQ(run.out().find("test " + names::compute), std::string::npos) << describe(run);
        run.close_stdout();
        const std::optional<int> status = run.wait(kPatienceMs);
        ASSERT_TRUE(status.has_value()) << describe(run);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << *status;
        EXPECT_EQ(run.err(),
                  "error: io error when listing tests: os error 32 (broken pipe): Broken pipe\n");
        EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a runner outlived the suite";
    }
}

// KYN_RUNNER_TIMEOUT: a runner that passes it is stopped, and the report's failure section says
// why; a bad value stops the harness before anything is printed, but only when tests are to run.
TEST(RunnerTimeLimit, StopsARunnerPastItAndABadValueStopsTheHarness) {
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "sleep:30000";
    options.env["KYN_RUNNER_TIMEOUT"] = "+1";
    options.env["KYN_BACKTRACE"] = "0";
    ProgramRun run = test_support::run_program(
        suite, with_suite({"--include-ignored", "host_exchange"}), options);
    EXPECT_EQ(run.exit_code(), 101);
    EXPECT_NE(run.out.find("---- " + names::host +
                           " stdout ----\n"
                           "runner kyn-host-e2e exceeded its time limit of 1 s\n"
                           "thread '" +
                           names::host +
                           "' failed at "
                           "tests/hardware_e2e/suite.cpp:18:5:\n"
                           "M730 host test runner failed with signal: 15 (SIGTERM)\n"),
              std::string::npos)
        << run.out;

    for (const char* value : {"abc", "0", "-5", "1.5"}) {
        options.env["KYN_RUNNER_TIMEOUT"] = value;
        run = test_support::run_program(suite, with_suite({"--include-ignored"}), options);
        EXPECT_EQ(run.exit_code(), 101) << value;
        EXPECT_EQ(run.out, "") << value;
        EXPECT_NE(run.err.find(std::string("KYN_RUNNER_TIMEOUT is `") + value +
                               "`, should be a positive integer.\n"),
                  std::string::npos)
            << run.err;
        // A listing starts no runner, so it never reads the setting.
        run = test_support::run_program(suite, with_suite({"--list"}), options);
        EXPECT_EQ(run.exit_code(), 0) << value << run.err;
    }
}

// A runner that is stopped on its own (a debugger holds it) when its limit passes is continued
// right after SIGTERM, so it ends by SIGTERM rather than by SIGKILL after the grace period.
TEST(RunnerTimeLimit, AStoppedRunnerIsContinuedSoItCanEndOnSigterm) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:30000";
    options.env["KYN_RUNNER_TIMEOUT"] = "1";
    mark.add_to(options);
    RunningProgram run(suite, with_suite({"--include-ignored", "host_exchange"}), options);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    const std::vector<int> runners = mark.processes(run.pid());
    ASSERT_EQ(runners.size(), 1U);
    ::kill(runners.front(), SIGSTOP);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << describe(run);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 101) << *status;
    EXPECT_NE(run.out().find("M730 host test runner failed with signal: 15 (SIGTERM)\n"),
              std::string::npos)
        << describe(run);
}

// Time the whole job spends stopped (Ctrl-Z, then fg) is not a runner's time. The runner sleeps
// 2 s by the wall clock, 1.5 s of which the job is stopped: 0.5 s of its limit of 1, where the
// wall clock would have it killed at 1.
TEST(RunnerTimeLimit, TimeTheJobSpendsStoppedDoesNotCount) {
    RunMark mark;
    ProgramOptions options;
    options.env["KYN_SIM_HOST_EXCHANGE"] = "print:asleep,sleep:2000";
    options.env["KYN_RUNNER_TIMEOUT"] = "1";
    options.own_process_group = true;
    mark.add_to(options);
    RunningProgram run(suite, with_suite({"--include-ignored", "host_exchange"}), options);
    ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
    // Well into the runner's sleep, whose end is fixed by the wall clock, so the stop makes it no
    // longer; a stop before the sleep began would lengthen it by the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // As a terminal's Ctrl-Z does: to the job's whole process group, the runner's too.
    const std::vector<int> runners = mark.processes(run.pid());
    ASSERT_EQ(runners.size(), 1U);
    ::kill(-run.pid(), SIGTSTP);
    ASSERT_TRUE(run.wait_until_stopped(kPatienceMs)) << describe(run);
    // The stop was sent before the suite stopped itself; the system may take a moment.
    char state = process_state(runners.front());
    for (int i = 0; i < 100 && state != 'T'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = process_state(runners.front());
    }
    EXPECT_EQ(state, 'T') << "the runner went on while the job stopped";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(-run.pid(), SIGCONT);
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << describe(run);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << describe(run);
    EXPECT_NE(run.out().find("\ntest result: ok. 1 passed;"), std::string::npos) << describe(run);
    EXPECT_EQ(mark.processes(), std::vector<int>{});
}

// What a runner starts ends with it, however the runner ends, and nothing it started is left
// when the suite ends: the real program behind a wrapper script (no exec), a helper, and a
// daemon that left the runner's session (still below the runner's guard, its subreaper). Each
// process of a run carries the run's mark, so what is left shows.
TEST(RunnerLifecycle, WhatARunnerStartedEndsWithIt) {
    enum class End { ByItself, TimeLimit, FailFast, StopSignal };
    struct Started {
        std::string name;
        std::string suite;  // the suite executable
        std::string steps;  // before the runner's own sleep
    };
    const std::string wrapped = KYN_WRAPPED_SUITE_EXECUTABLE;
    const Started kinds[] = {
        {"wrapper script", wrapped, ""},
        {"helper", suite, "helper:30000,"},
        {"daemon", suite, "daemon:30000,"},
    };
    const std::pair<End, std::string> ends[] = {{End::ByItself, "by itself"},
                                                {End::TimeLimit, "time limit"},
                                                {End::FailFast, "fail-fast"},
                                                {End::StopSignal, "SIGTERM to the suite"}};
    for (const Started& kind : kinds) {
        for (const auto& [end, end_name] : ends) {
            // A wrapper without a helper leaves nothing once the runner ends by itself.
            if (end == End::ByItself && kind.steps.empty()) continue;
            SCOPED_TRACE(kind.name + ", " + end_name);
            RunMark mark;
            ProgramOptions options = experimental();
            const std::string runner_sleep =
                end == End::ByItself ? "print:asleep" : "print:asleep,sleep:30000";
            options.env["KYN_SIM_HOST_EXCHANGE"] = kind.steps + runner_sleep;
            std::vector<std::string> args = {"--include-ignored", "host_exchange"};
            if (end == End::TimeLimit) options.env["KYN_RUNNER_TIMEOUT"] = "1";
            if (end == End::FailFast) {
                options.env["KYN_SIM_COMPUTE_EXCHANGE"] = "sleep:500,exit:1";
                args = {
                    "-Z", "unstable-options", "--fail-fast",  "--include-ignored", "--test-threads",
                    "2",  "compute_exchange", "host_exchange"};
            }
            mark.add_to(options);
            RunningProgram run(kind.suite, with_runner_suite(kind.suite, args), options);
            ASSERT_TRUE(run.wait_for_output("asleep\n", false, kPatienceMs)) << describe(run);
            if (end == End::StopSignal) ::kill(run.pid(), SIGTERM);
            const std::optional<int> status = run.wait(kPatienceMs);
            ASSERT_TRUE(status.has_value()) << describe(run);
            if (end == End::StopSignal) {
                EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
            } else {
                const int expected = end == End::ByItself ? 0 : 101;
                EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == expected)
                    << *status << describe(run);
            }
            EXPECT_EQ(mark.processes(), std::vector<int>{}) << "left behind\n" << describe(run);
            EXPECT_EQ(run.out().find("helper done"), std::string::npos) << describe(run);
        }
    }
}

}  // namespace
