/*
 * Runs code in a forked child and bounds the wait: exit_code_in_child forks and passes the pid to
 * wait_for_child, which polls until the deadline, kills a late child and reaps it.
 */
#include "tests/support/child_process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace test_support {

int exit_code_in_child(const std::function<int()>& body, std::chrono::milliseconds bound) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    // _exit skips exit handlers and stdio flushing, so output buffered before the fork is not
    // written twice.
    if (pid == 0) ::_exit(body());
    const std::optional<int> status = wait_for_child(pid, bound);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds bound) {
    // A pidfd becomes readable when the child ends, so the wait sleeps in poll with a timeout.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("pidfd_open failed");
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watch{pidfd, POLLIN, 0};
        // Waits in slices that fit poll's int timeout: a bound of 150 s polls for about 60, 60 and
        // 30.
        const int ready =
            ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) break;
        ended = ready > 0;
    }
    ::close(pidfd);
    // Not yet reaped, the child still holds its pid, so the signal cannot reach another process.
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return std::nullopt;
    return status;
}

}  // namespace test_support
