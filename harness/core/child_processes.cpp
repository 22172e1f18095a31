#include "harness/core/child_processes.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "harness/core/failure.hpp"
#include "harness/core/number.hpp"
#include "harness/core/settings.hpp"

namespace harness {
namespace {

// Process file descriptors through the system calls themselves: the C library's declarations
// (glibc 2.36) lack C linkage in C++. The kernel opens them close-on-exec, so no runner inherits
// another's.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}
void send_signal(int pidfd, int signal_number) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U);
}

// A limit beyond a century is taken as a century, so that a deadline always fits the clock.
constexpr std::uint64_t kLongestTimeLimit = 100ULL * 365 * 24 * 60 * 60;

std::atomic<ChildOutput> installed_output{ChildOutput::Shared};
std::atomic<std::int64_t> installed_limit{0};  // seconds; 0: none

// The record of live children. A child is on it from its start until its owner has reaped it,
// so its pidfd stays open and refers to that very process (never to a later one that reuses the
// id) for as long as anyone may signal it through the record.
struct Record {
    struct Entry {
        pid_t pid;
        int pidfd;
    };
    std::mutex mutex;
    std::condition_variable reaped;
    std::vector<Entry> live;
    bool ending = false;  // end_live_children has begun: nothing starts any more
};

// Never destroyed: a thread may end its children while static destructors run.
Record& record() {
    static auto* const instance = new Record;
    return *instance;
}

// Signals every child on the record; the caller holds the record's lock. A child that has ended
// but is not yet reaped ignores the signal, which is what we want.
void signal_all(const std::vector<Record::Entry>& live, int signal_number) {
    for (const auto& entry : live) send_signal(entry.pidfd, signal_number);
}

// Waits until the pidfd reports the child's end or the deadline passes; true when it ended.
IoOr<bool> wait_for_end(int pidfd, std::optional<LiveChild::Clock::time_point> deadline) {
    while (true) {
        int timeout_ms = -1;
        if (deadline) {
            const auto left = *deadline - LiveChild::Clock::now();
            if (left <= LiveChild::Clock::duration::zero()) {
                timeout_ms = 0;
            } else {
                // Rounded up, so that a wait never ends just before its deadline.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeout_ms = static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
            }
        }
        pollfd watched{pidfd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout_ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return last_os_error();
        if (ready == 0 && timeout_ms == 0) return false;
    }
}

}  // namespace

void set_child_settings(const ChildSettings& settings) {
    installed_output.store(settings.output);
    installed_limit.store(settings.time_limit ? settings.time_limit->count() : 0);
}

ChildSettings child_settings() {
    ChildSettings settings;
    settings.output = installed_output.load();
    if (const std::int64_t limit = installed_limit.load(); limit > 0)
        settings.time_limit = std::chrono::seconds(limit);
    return settings;
}

std::optional<std::chrono::seconds> read_runner_time_limit() {
    const auto value = environment_text(runner_timeout_variable);
    if (!value) return std::nullopt;
    const auto number = parse_unsigned(*value);
    const auto* seconds = std::get_if<std::uint64_t>(&number);
    if (seconds == nullptr || *seconds == 0)
        stop_harness(std::string(runner_timeout_variable) + " is `" + *value +
                     "`, should be a positive integer.");
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*seconds, kLongestTimeLimit)));
}

IoOr<LiveChild> LiveChild::start(const std::function<int(pid_t&)>& spawn) {
    Record& live = record();
    const std::lock_guard<std::mutex> guard(live.mutex);
    if (live.ending) return IoError{ECANCELED};
    // Room first, so that recording a started child cannot fail.
    live.live.reserve(live.live.size() + 1);
    pid_t pid = -1;
    if (const int error = spawn(pid)) return IoError{error};
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        const IoError error = last_os_error();
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    live.live.push_back({pid, pidfd});
    return LiveChild(pid, pidfd);
}

LiveChild::LiveChild(LiveChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

LiveChild::~LiveChild() {
    if (pidfd_ < 0) return;
    send_signal(pidfd_, SIGKILL);
    try {
        (void)wait(Clock::now() + kChildGracePeriod);
        forget();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor can only give up here
    }
}

IoOr<std::optional<int>> LiveChild::wait(std::optional<Clock::time_point> deadline) {
    if (pidfd_ < 0) return IoError{ECHILD};
    const IoOr<bool> ended = wait_for_end(pidfd_, deadline);
    if (const auto* error = std::get_if<IoError>(&ended)) return *error;
    if (!std::get<bool>(ended)) return std::optional<int>();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno == EINTR) continue;
        // Reaped by someone else (SIGCHLD ignored by the process): nothing left to wait for.
        const IoError error = last_os_error();
        forget();
        return error;
    }
    forget();
    return std::optional<int>(status);
}

IoOr<std::optional<int>> LiveChild::stop() {
    if (pidfd_ < 0) return IoError{ECHILD};
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        send_signal(pidfd_, signal_number);
        IoOr<std::optional<int>> ended = wait(Clock::now() + kChildGracePeriod);
        const auto* status = std::get_if<std::optional<int>>(&ended);
        if (status == nullptr || status->has_value()) return ended;
    }
    // Not even SIGKILL ended it: leave it, off the record, rather than wait for ever.
    forget();
    return std::optional<int>();
}

void LiveChild::forget() {
    if (pidfd_ < 0) return;
    Record& live = record();
    {
        const std::lock_guard<std::mutex> guard(live.mutex);
        std::erase_if(live.live, [this](const Record::Entry& entry) { return entry.pid == pid_; });
        // The fd is closed under the lock: nobody signals through it after this.
        ::close(pidfd_);
        pidfd_ = -1;
    }
    live.reaped.notify_all();
}

void end_live_children() {
    Record& live = record();
    std::unique_lock<std::mutex> lock(live.mutex);
    live.ending = true;
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        if (live.live.empty()) return;
        signal_all(live.live, signal_number);
        live.reaped.wait_until(lock, LiveChild::Clock::now() + kChildGracePeriod,
                               [&live] { return live.live.empty(); });
    }
}

}  // namespace harness
