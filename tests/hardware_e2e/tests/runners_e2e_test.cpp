// The suite executable and the runners it starts: where the runners' lines go with each report
// format, and that no runner outlives the suite, however the suite ends.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::RunningProgram;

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

// Marks one suite run: a variable in the suite's environment, which its runners inherit, so a
// process that holds it belongs to that run. At the end of the test every such process still
// there is killed, so that a failing test leaves nothing behind.
class RunMark {
public:
    RunMark() {
        static std::atomic<int> count{0};
        value_ = std::to_string(::getpid()) + "-" + std::to_string(count++);
    }
    ~RunMark() {
        for (const int pid : processes()) ::kill(pid, SIGKILL);
    }
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;

    void add_to(ProgramOptions& options) const { options.env[name] = value_; }

    // The processes that hold the mark, but for `except`. A process that has ended but is not yet
    // reaped shows no environment, so it does not count.
    [[nodiscard]] std::vector<int> processes(int except = -1) const {
        const std::string entry = std::string(name) + "=" + value_;
        std::vector<int> found;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return found;
        while (const dirent* item = ::readdir(proc)) {
            const int pid = std::atoi(item->d_name);
            if (pid <= 0 || pid == except) continue;
            const std::string environment =
                test_support::read_file("/proc/" + std::string(item->d_name) + "/environ");
            std::size_t start = 0;
            while (start < environment.size()) {
                std::size_t end = environment.find('\0', start);
                if (end == std::string::npos) end = environment.size();
                if (environment.compare(start, end - start, entry) == 0) {
                    found.push_back(pid);
                    break;
                }
                start = end + 1;
            }
        }
        ::closedir(proc);
        return found;
    }

private:
    static constexpr const char* name = "RUNNERS_E2E_RUN_MARK";
    std::string value_;
};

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
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + " with " + c.steps);
        RunMark mark;
        ProgramOptions options;
        options.env["KYN_SIM_HOST_EXCHANGE"] = c.steps;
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
        options.env["KYN_SIM_COMPUTE_EXCHANGE"] = "sleep:1500,exit:1";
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
        options.env["KYN_SIM_COMPUTE_EXCHANGE"] = "sleep:3000";
        mark.add_to(options);
        RunningProgram run(suite,
                           with_suite({"--include-ignored", "--test-threads", "2",
                                       "compute_exchange", "host_exchange"}),
                           options);
        ASSERT_TRUE(run.wait_for_output(host_announcement, false, kPatienceMs)) << describe(run);
        ASSERT_TRUE(run.wait_for_output("kyn-hardware-e2e: simulated", false, kPatienceMs));
        ASSERT_EQ(run.out().find("test generated_compute"), std::string::npos) << describe(run);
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
    EXPECT_NE(run.out.find("---- generated_host_exchange_graph_runs_end_to_end stdout ----\n"
                           "runner kyn-host-e2e exceeded its time limit of 1 s\n"
                           "thread 'generated_host_exchange_graph_runs_end_to_end' failed at "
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

}  // namespace
