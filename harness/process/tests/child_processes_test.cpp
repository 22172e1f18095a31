// The record of live children against real processes (/bin/sh and sleep).
#include "harness/process/child_processes.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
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
#include "harness/process/failure.hpp"
#include "harness/process/job_control.hpp"

extern char** environ;

namespace harness {
namespace {

using namespace std::chrono_literals;
using Clock = LiveChild::Clock;

// Starts `/bin/sh -c script` through the record; its standard output is a pipe, so that a
// script can say when it is ready (see wait_until_ready).
class Shell {
public:
    explicit Shell(const std::string& script) {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        ready_ = ends[0];
        result_.emplace(LiveChild::start([&script, &ends](pid_t& pid) {
            std::string shell = "/bin/sh";
            std::string flag = "-c";
            std::string command = script;
            char* arguments[] = {shell.data(), flag.data(), command.data(), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
            const int error =
                ::posix_spawn(&pid, shell.c_str(), &actions, nullptr, arguments, environ);
            posix_spawn_file_actions_destroy(&actions);
            return error;
        }));
        ::close(ends[1]);
    }
    ~Shell() { ::close(ready_); }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    IoOr<LiveChild>& result() { return *result_; }
    LiveChild& child() {
        if (auto* error = std::get_if<IoError>(&*result_)) {
            ADD_FAILURE() << "could not start: " << error->describe();
            std::abort();
        }
        return std::get<LiveChild>(*result_);
    }
    // Blocks (up to 10 s) until the script prints its first line.
    bool wait_until_ready() {
        pollfd watched{ready_, POLLIN, 0};
        char byte = 0;
        return ::poll(&watched, 1, 10'000) == 1 && ::read(ready_, &byte, 1) == 1;
    }

private:
    int ready_ = -1;
    std::optional<IoOr<LiveChild>> result_;
};

// The wait status a wait or stop yielded; -1 when it yielded none, -2 for an error.
int status_of(const IoOr<std::optional<int>>& result) {
    if (std::holds_alternative<IoError>(result)) return -2;
    const auto& status = std::get<std::optional<int>>(result);
    return status ? *status : -1;
}

bool reaped(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// A system without process file descriptors, for the seam.
int refuse_pidfd(pid_t /*pid*/) {
    errno = ENOSYS;
    return -1;
}

// Every LiveChild test runs twice: with pidfds, and on a system that refuses them, where a
// thread watches each child's end and signals go by process id.
// The grace period is a fraction of a second here: it is the same code whatever its length, and
// the suite's end-to-end tests prove the real default.
constexpr auto kShortGrace = std::chrono::milliseconds(200);

void use_short_grace() {
    ChildSettings settings;
    settings.grace_period = kShortGrace;
    set_child_settings(settings);
}

class LiveChildTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        use_short_grace();
        if (!GetParam()) previous_ = replace_pidfd_opener(&refuse_pidfd);
    }
    void TearDown() override {
        if (previous_ != nullptr) (void)replace_pidfd_opener(previous_);
        set_child_settings(ChildSettings{});
    }

private:
    PidfdOpener previous_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Watch, LiveChildTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& watch) {
                             return watch.param ? "pidfd" : "pidfd_refused";
                         });

TEST_P(LiveChildTest, WaitReapsAndYieldsTheWaitStatus) {
    Shell shell("exit 3");
    LiveChild& child = shell.child();
    const pid_t pid = child.pid();
    EXPECT_EQ(status_of(child.wait(std::nullopt)), 3 << 8);
    EXPECT_TRUE(reaped(pid));
    // Nothing is left to wait for.
    EXPECT_TRUE(std::holds_alternative<IoError>(child.wait(std::nullopt)));
}

TEST_P(LiveChildTest, SpawnErrorsComeBackAndStartNothing) {
    const IoOr<LiveChild> result = LiveChild::start([](pid_t&) { return ENOENT; });
    ASSERT_TRUE(std::holds_alternative<IoError>(result));
    EXPECT_EQ(std::get<IoError>(result).code, ENOENT);
}

// A deadline that passes leaves the child running; stopping it then asks it to end, and kills
// it after the grace period when it ignores the request. A child that is stopped (a debugger, a
// terminal) is continued after the request, so it ends by SIGTERM too.
TEST_P(LiveChildTest, ADeadlinePassesThenStopEndsTheChildByTermOrKill) {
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
        LiveChild& child = shell.child();
        ASSERT_TRUE(shell.wait_until_ready());
        EXPECT_EQ(status_of(child.wait(JobClock::now() + 50ms)), -1);
        EXPECT_FALSE(reaped(child.pid()));
        if (c.stopped) {
            ::kill(child.pid(), SIGSTOP);
            siginfo_t info{};
            ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WSTOPPED | WNOWAIT),
                      0);
        }
        const int status = status_of(child.stop());
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal_number);
    }
}

TEST_P(LiveChildTest, AChildNobodyWaitedForIsKilledAndReaped) {
    pid_t pid = -1;
    {
        Shell shell("exec sleep 30");
        pid = shell.child().pid();
        LiveChild moved(std::move(shell.child()));
    }
    EXPECT_TRUE(reaped(pid));
}

TEST_P(LiveChildTest, SignalsDoNotEndAWaitEarly) {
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
    const int status = status_of(shell.child().wait(std::nullopt));
    interrupter.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(status, 4 << 8);
}

// Two owners wait for their children on threads of their own while the children are ended: one
// child ends on SIGTERM, the other ignores it and is killed after the grace period. Both owners
// reap theirs, and nothing starts afterwards. Ends the process with 0 when all of that held.
[[noreturn]] void end_two_children_then_start_one() {
    use_short_grace();
    Shell polite("echo; exec sleep 30");
    Shell stubborn("trap '' TERM; echo; exec sleep 30");
    const bool ready = polite.wait_until_ready() && stubborn.wait_until_ready();
    int statuses[2] = {-1, -1};
    std::thread first([&] { statuses[0] = status_of(polite.child().wait(std::nullopt)); });
    std::thread second([&] { statuses[1] = status_of(stubborn.child().wait(std::nullopt)); });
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

// Ending the children is for good, so it runs in a child process of the test.
TEST(EndLiveChildren, TermThenKillThenNothingStarts) {
    EXPECT_EXIT(end_two_children_then_start_one(), ::testing::ExitedWithCode(0), "");
}

// Sends the pid of a child it starts (a shell that sleeps, waited for on a thread of its own)
// through `report`, then fails in a way that ends the whole process, with the capture hooks on.
// The usual failure reporting, which the hook calls once it holds the streams, says whether the
// child was still running then, ends the children as the entry's does, and exits with 7.
int reported_child = -1;
[[noreturn]] void start_a_child_then_end_the_process(int report) {
    std::set_terminate([] {
        const char* said = ::kill(reported_child, 0) == 0 ? "reporting while the child runs\n"
                                                          : "the child ended before reporting\n";
        (void)write_all_fd(STDERR_FILENO, said, std::strlen(said));
        end_live_children();
        std::_Exit(7);
    });
    install_capture_hooks();
    auto* shell = new Shell("echo; exec sleep 30");
    reported_child = shell->child().pid();
    if (!shell->wait_until_ready() ||
        ::write(report, &reported_child, sizeof reported_child) != sizeof reported_child)
        std::_Exit(3);
    std::thread([shell] { (void)shell->child().wait(std::nullopt); }).detach();
    std::terminate();
}

// A failure that ends the process (the failure hook of capture) holds the streams and hands over
// to the usual failure reporting while the children still run; they end after the report.
TEST(EndLiveChildren, AFailureThatEndsTheProcessReportsThenEndsItsChildren) {
    // The dying process must be a fork of this one, holding the same pipe.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "fast");
    int report[2] = {-1, -1};
    ASSERT_EQ(::pipe(report), 0);
    EXPECT_EXIT(start_a_child_then_end_the_process(report[1]), ::testing::ExitedWithCode(7),
                "^reporting while the child runs\n$");
    GTEST_FLAG_SET(death_test_style, style);
    ::close(report[1]);
    pid_t pid = -1;
    ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ::close(report[0]);
    // Reaped by the process before it ended, so gone; one that outlived it is killed here.
    const bool outlived = ::kill(pid, 0) == 0;
    if (outlived) ::kill(pid, SIGKILL);
    EXPECT_FALSE(outlived) << "the child outlived the process that started it";
}

// The job's clock stands still while the job is stopped by SIGTSTP: a child process of the test
// stops itself, this test continues it after a while, and the child compares its clocks.
TEST(JobClock, StandsStillWhileTheJobIsStopped) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A group of its own, whose parent is in another group of the session, so that the
        // system does not discard the stop as it would in an orphaned group.
        ::setpgid(0, 0);
        install_job_control();
        const auto job_start = JobClock::now();
        const auto steady_start = std::chrono::steady_clock::now();
        ::raise(SIGTSTP);
        const auto job = JobClock::now() - job_start;
        const auto steady = std::chrono::steady_clock::now() - steady_start;
        std::_Exit(steady >= 300ms && job < 100ms ? 0 : 1);
    }
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED), 0);
    std::this_thread::sleep_for(300ms);
    ::kill(pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace harness
