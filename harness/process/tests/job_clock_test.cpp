// The runner time limit's clock: it runs with the monotonic clock, and stands still while the
// job is stopped.
#include "harness/process/job_clock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "harness/process/job_control.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;

// The stop is noted as it happens and the clock runs again from where it stood; a second note of
// either kind changes nothing, and a forked process's clock runs even when its parent's stood.
TEST(JobClock, StandsStillFromTheStopNoteToTheRunNote) {
    const auto before = JobClock::now();
    note_job_stopping();
    const auto stopped = JobClock::now();
    std::this_thread::sleep_for(50ms);
    note_job_stopping();  // a second stop moves nothing
    EXPECT_EQ(JobClock::now(), stopped);
    note_job_running();
    note_job_running();  // nor does a second run
    const auto resumed = JobClock::now();
    EXPECT_GE(stopped, before);
    EXPECT_LT(resumed - stopped, 40ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(JobClock::now() - resumed, 20ms);
    note_job_stopping();
    forget_job_stop();
    const auto forgotten = JobClock::now();
    std::this_thread::sleep_for(10ms);
    EXPECT_GT(JobClock::now(), forgotten);
}

// Under SIGTSTP: a child process of the test stops itself, this test continues it after a while,
// and the child compares its clocks.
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
