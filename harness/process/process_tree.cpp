#include "harness/process/process_tree.hpp"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <thread>

#include "harness/core/posix.hpp"
#include "harness/process/process_table.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// A round of stopping: how many times the tree is looked at again for processes forked just
// before their parent stopped. Each look finds only processes forked since the last one, and a
// stopped process forks no more, so this ends long before the bound in practice.
constexpr int kStopRounds = 64;
// How long a look waits when the system gives no process file descriptors to wait on.
constexpr std::chrono::milliseconds kLookAgain{20};

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

void reap(const std::vector<pid_t>& children, const TreeEnding& ending) {
    for (const pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child && ending.reaped)
            ending.reaped(child, status);
    }
}

// Looks below the caller, reaping its children that ended.
std::vector<pid_t> look(const TreeEnding& ending) {
    Descendants found = descendants_of(::getpid(), ending.spared);
    reap(found.ended_children, ending);
    return std::move(found.alive);
}

int timeout_ms(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::min<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
}

}  // namespace

void become_subreaper() {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
}

void wait_for_any_to_end(const std::vector<pid_t>& pids, Clock::time_point deadline) {
    std::vector<pollfd> watched;
    watched.reserve(pids.size());
    for (const pid_t pid : pids) {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
        if (pidfd >= 0) watched.push_back({pidfd, POLLIN, 0});
    }
    const int wait_ms = timeout_ms(deadline);
    if (watched.size() < pids.size()) {
        // Some cannot be watched (no pidfds here): look again soon.
        const int look_ms = std::min(wait_ms, static_cast<int>(kLookAgain.count()));
        if (watched.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(look_ms));
            return;
        }
        (void)::poll(watched.data(), watched.size(), look_ms);
    } else {
        (void)::poll(watched.data(), watched.size(), wait_ms);
    }
    for (const pollfd& entry : watched) ::close(entry.fd);
}

bool end_descendants(const TreeEnding& ending) {
    std::vector<pid_t> alive = look(ending);
    if (alive.empty()) return true;

    // Asked first, with the grace period to end cleanly (a card left in a clean state).
    std::vector<pid_t> asked;
    const Clock::time_point polite_deadline = Clock::now() + ending.grace;
    while (!alive.empty()) {
        for (const pid_t pid : alive) {
            if (contains(asked, pid)) continue;
            (void)::kill(pid, SIGTERM);
            (void)::kill(pid, SIGCONT);
            asked.push_back(pid);
        }
        if (Clock::now() >= polite_deadline) break;
        wait_for_any_to_end(alive, polite_deadline);
        alive = look(ending);
    }

    // Then stopped from the top down, so that nothing forks any more, and killed, until nothing
    // is left or even SIGKILL has had its grace period.
    const Clock::time_point kill_deadline = Clock::now() + ending.grace;
    while (!alive.empty()) {
        std::vector<pid_t> stopped;
        for (int round = 0; round < kStopRounds && !alive.empty(); ++round) {
            bool fresh = false;
            for (const pid_t pid : alive) {
                if (contains(stopped, pid)) continue;
                (void)::kill(pid, SIGSTOP);
                stopped.push_back(pid);
                fresh = true;
            }
            if (!fresh) break;
            alive = look(ending);
        }
        for (const pid_t pid : stopped) (void)::kill(pid, SIGKILL);
        if (Clock::now() >= kill_deadline) return look(ending).empty();
        wait_for_any_to_end(stopped, std::min(kill_deadline, Clock::now() + kLookAgain));
        alive = look(ending);
    }
    return true;
}

}  // namespace harness
