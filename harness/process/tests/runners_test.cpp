// The record of live runners against real processes (/bin/sh and sleep), through the keeper and
// a guard per runner.
#include "harness/process/runners.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "harness/process/capture.hpp"
#include "harness/process/process_table.hpp"
#include "harness/process/testing/capture_hooks.hpp"
#include "tests/support/run_mark.hpp"
#include "tests/support/run_program.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;
using test_support::RunMark;

// The grace period is a fraction of a second here: it is the same code whatever its length, and
// the suite's end-to-end tests prove the real default.
constexpr auto kShortGrace = std::chrono::milliseconds(200);

void use_short_grace() {
    RunnerSettings settings;
    settings.grace_period = kShortGrace;
    set_runner_settings(settings);
}

std::vector<std::string> environment_with(const std::vector<std::string>& added) {
    std::vector<std::string> block;
    for (char** entry = environ; *entry != nullptr; ++entry) block.emplace_back(*entry);
    block.insert(block.end(), added.begin(), added.end());
    return block;
}

// Starts `/bin/sh -c script` as a runner, with its standard output a pipe of the test's (the
// keeper hands a runner the harness's descriptor 1 as it is at the start), so that a script can
// say when it is ready and what it started.
class Shell {
public:
    explicit Shell(const std::string& script, const RunMark* mark = nullptr) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        said_ = ends[0];
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        std::vector<std::string> added;
        if (mark != nullptr) added.push_back(mark->variable());
        result_.emplace(
            Runner::start(RunnerLaunch{"/bin/sh", {"sh", "-c", script}, environment_with(added)}));
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(ends[1]);
    }
    ~Shell() { ::close(said_); }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    IoOr<Runner>& result() { return *result_; }
    Runner& runner() {
        if (auto* error = std::get_if<IoError>(&*result_)) {
            ADD_FAILURE() << "could not start: " << error->describe();
            std::abort();
        }
        return std::get<Runner>(*result_);
    }
    // The script's next line (up to 10 s), without its line feed; none at its end.
    std::optional<std::string> line() {
        std::string text;
        char byte = 0;
        pollfd watched{said_, POLLIN, 0};
        while (::poll(&watched, 1, 10'000) == 1 && ::read(said_, &byte, 1) == 1) {
            if (byte == '\n') return text;
            text += byte;
        }
        return std::nullopt;
    }

private:
    int said_ = -1;
    std::optional<IoOr<Runner>> result_;
};

// The wait status a wait or stop yielded; -1 when it yielded none, -2 for an error.
int status_of(const IoOr<std::optional<int>>& result) {
    if (std::holds_alternative<IoError>(result)) return -2;
    const auto& status = std::get<std::optional<int>>(result);
    return status ? *status : -1;
}

bool alive(pid_t pid) {
    const std::optional<ProcessEntry> entry = read_process_entry(pid);
    return entry && !entry->ended;
}

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override { use_short_grace(); }
    void TearDown() override { set_runner_settings(RunnerSettings{}); }
};

// The runner is the harness's in all that a shell sees (its process group), but not its child:
// its guard waits for it, so a test that collects any child's status cannot take the runner's.
TEST_F(RunnerTest, WaitYieldsTheWaitStatusOfARunnerInTheHarnesssGroup) {
    Shell shell("echo; sleep 0.3; exit 3");
    Runner& runner = shell.runner();
    ASSERT_EQ(shell.line(), "");
    const std::optional<ProcessEntry> entry = read_process_entry(runner.pid());
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->group, ::getpgrp());
    EXPECT_NE(entry->parent, ::getpid());
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(runner.pid()), &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(status_of(runner.wait(std::nullopt)), 3 << 8);
    // Nothing is left to wait for.
    EXPECT_TRUE(std::holds_alternative<IoError>(runner.wait(std::nullopt)));
}

TEST_F(RunnerTest, LaunchErrorsComeBackAsTheSystemsAndStartNothing) {
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {{"/nonexistent/runner", ENOENT}, {"/dev/null", EACCES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const IoOr<Runner> result = Runner::start(RunnerLaunch{c.path, {c.path}, {}});
        ASSERT_TRUE(std::holds_alternative<IoError>(result));
        EXPECT_EQ(std::get<IoError>(result).code, c.code);
    }
}

// A deadline that passes leaves the runner running; stopping it then asks it to end, and kills
// it after the grace period when it ignores the request. A runner that is stopped (a debugger, a
// terminal) is continued after the request, so it ends by SIGTERM too.
TEST_F(RunnerTest, ADeadlinePassesThenStopEndsTheRunnerByTermOrKill) {
    struct Case {
        const char* script;
        bool stopped;
        int signal_number;
    };
    const Case cases[] = {
        {"echo; exec sleep 30", false, SIGTERM},
        {"echo; exec sleep 30", true, SIGTERM},
        {"trap '' TERM; echo; exec sleep 30", false, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.stopped ? ", stopped" : ""));
        Shell shell(c.script);
        Runner& runner = shell.runner();
        ASSERT_EQ(shell.line(), "");
        EXPECT_EQ(status_of(runner.wait(JobClock::now() + 50ms)), -1);
        EXPECT_TRUE(alive(runner.pid()));
        if (c.stopped) ::kill(runner.pid(), SIGSTOP);
        const int status = status_of(runner.stop());
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
    }
}

// Whatever a runner started is ended with it, when it ends by itself and when it is stopped:
// a helper in the background, a daemon five levels deep that left the runner's session, and a
// process that ignores SIGTERM and forks for ever.
TEST_F(RunnerTest, EverythingARunnerStartedEndsWithItHoweverDeepOrStubborn) {
    const std::string helper = "sleep 30 & ";
    const std::string deep_daemon =
        R"((setsid sh -c '(sh -c "(sh -c \"sleep 30\" &) ; sleep 30" &) ; sleep 30' &) ; )";
    const std::string forker = "(trap '' TERM; while true; do sleep 30 & sleep 0.01; done) & ";
    struct Case {
        std::string name;
        std::string script;
        bool stop;  // asked to end rather than ending by itself
    };
    const Case cases[] = {
        {"helper, runner exits", helper + "echo; sleep 0.3; exit 0", false},
        {"deep daemon, runner exits", deep_daemon + "echo; sleep 0.3; exit 0", false},
        {"forker, runner exits", forker + "echo; sleep 0.3; exit 0", false},
        {"all three, runner stopped", helper + deep_daemon + forker + "echo; exec sleep 30", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunMark mark;
        Shell shell(c.script, &mark);
        ASSERT_EQ(shell.line(), "");
        EXPECT_FALSE(mark.processes().empty());
        const int status =
            status_of(c.stop ? shell.runner().stop() : shell.runner().wait(std::nullopt));
        if (c.stop)
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        else
            EXPECT_EQ(status, 0);
        EXPECT_EQ(mark.processes(), std::vector<int>{});
    }
}

TEST_F(RunnerTest, ARunnerNobodyWaitedForIsEnded) {
    pid_t pid = -1;
    {
        Shell shell("echo; exec sleep 30");
        ASSERT_EQ(shell.line(), "");
        pid = shell.runner().pid();
        Runner moved(std::move(shell.runner()));
    }
    EXPECT_FALSE(alive(pid));
}

TEST_F(RunnerTest, SignalsDoNotEndAWaitEarly) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &old);
    Shell shell("sleep 0.3; exit 4");
    const pthread_t waiter = pthread_self();
    std::thread interrupter([waiter] {
        for (int i = 0; i < 20; ++i) {
            pthread_kill(waiter, SIGUSR2);
            std::this_thread::sleep_for(5ms);
        }
    });
    const int status = status_of(shell.runner().wait(std::nullopt));
    interrupter.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(status, 4 << 8);
}

// Two owners wait for their runners on threads of their own while the runners are ended: one
// ends on SIGTERM, the other ignores it and is killed after the grace period. Both owners collect
// theirs, and nothing starts afterwards. Ends the process with 0 when all of that held.
[[noreturn]] void end_two_runners_then_start_one() {
    use_short_grace();
    Shell polite("echo; exec sleep 30");
    Shell stubborn("trap '' TERM; echo; exec sleep 30");
    const bool ready = polite.line() && stubborn.line();
    int statuses[2] = {-1, -1};
    std::thread first([&] { statuses[0] = status_of(polite.runner().wait(std::nullopt)); });
    std::thread second([&] { statuses[1] = status_of(stubborn.runner().wait(std::nullopt)); });
    end_live_children();
    first.join();
    second.join();
    const bool ended = WIFSIGNALED(statuses[0]) && WTERMSIG(statuses[0]) == SIGTERM &&
                       WIFSIGNALED(statuses[1]) && WTERMSIG(statuses[1]) == SIGKILL;
    Shell late("exit 0");
    const bool refused = std::holds_alternative<IoError>(late.result()) &&
                         std::get<IoError>(late.result()).code == ECANCELED;
    end_live_children();  // again: nothing left, so it returns at once
    std::_Exit(ready && ended && refused ? 0 : 1);
}

// Ending the runners is for good, so it runs in a child process of the test.
TEST(EndLiveChildren, TermThenKillThenNothingStarts) {
    EXPECT_EXIT(end_two_runners_then_start_one(), ::testing::ExitedWithCode(0), "");
}

// However the process that started a runner dies, SIGKILL included, the runner and everything
// it started end within the grace periods: its guard reads the end of its line.
TEST(EndLiveChildren, ARunnerEndsWhenItsHarnessIsKilled) {
    const RunMark mark;
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe(report), 0);
    const pid_t harness = ::fork();
    ASSERT_GE(harness, 0);
    if (harness == 0) {
        ::close(report[0]);
        use_short_grace();
        Shell shell("sleep 30 & (setsid sleep 30 &) ; sleep 0.2; echo; exec sleep 30", &mark);
        const bool ready = shell.line().has_value();
        if (::write(report[1], &ready, sizeof ready) != static_cast<ssize_t>(sizeof ready))
            std::_Exit(1);
        ::pause();
        std::_Exit(1);
    }
    ::close(report[1]);
    bool ready = false;
    ASSERT_EQ(::read(report[0], &ready, sizeof ready), static_cast<ssize_t>(sizeof ready));
    ::close(report[0]);
    ASSERT_TRUE(ready);
    EXPECT_EQ(mark.processes().size(), 3U);
    ::kill(harness, SIGKILL);
    ASSERT_EQ(::waitpid(harness, nullptr, 0), harness);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!mark.processes().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(mark.processes(), std::vector<int>{});
}

// Sends the pid of a runner it starts (a shell that sleeps, waited for on a thread of its own)
// through `report`, then fails in a way that ends the whole process, with the capture hooks on.
// The usual failure reporting, which the hook calls once it holds the streams, says whether the
// runner was still running then, ends the runners as the entry's does, and exits with 7.
int reported_runner = -1;
[[noreturn]] void start_a_runner_then_end_the_process(int report) {
    std::set_terminate([] {
        const char* said = ::kill(reported_runner, 0) == 0 ? "reporting while the runner runs\n"
                                                           : "the runner ended before reporting\n";
        (void)write_all_fd(STDERR_FILENO, said, std::strlen(said));
        end_live_children();
        std::_Exit(7);
    });
    testing::install_capture_hooks();
    auto* shell = new Shell("echo; exec sleep 30");
    reported_runner = shell->runner().pid();
    if (!shell->line() ||
        ::write(report, &reported_runner, sizeof reported_runner) != sizeof reported_runner)
        std::_Exit(3);
    std::thread([shell] { (void)shell->runner().wait(std::nullopt); }).detach();
    std::terminate();
}

// A failure that ends the process (the failure hook of capture) holds the streams and hands over
// to the usual failure reporting while the runners still run; they end after the report.
TEST(EndLiveChildren, AFailureThatEndsTheProcessReportsThenEndsItsRunners) {
    // The dying process must be a fork of this one, holding the same pipe.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe(report), 0);
    EXPECT_EXIT(start_a_runner_then_end_the_process(report[1]), ::testing::ExitedWithCode(7),
                "^reporting while the runner runs\n$");
    GTEST_FLAG_SET(death_test_style, style);
    ::close(report[1]);
    pid_t pid = -1;
    ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(report[0]);
    // Ended before the process did; one that outlived it is killed here.
    const bool outlived = alive(pid);
    if (outlived) ::kill(pid, SIGKILL);
    EXPECT_FALSE(outlived) << "the runner outlived the process that started it";
}

}  // namespace
}  // namespace harness
