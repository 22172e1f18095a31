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

#include "harness/core/capture.hpp"
#include "harness/core/failure.hpp"
#include "harness/core/number.hpp"
#include "harness/core/settings.hpp"

namespace harness {
namespace {

// Process file descriptors through the system calls themselves: the C library's declarations
// (glibc 2.36) lack C linkage in C++. The kernel opens them close-on-exec, so no runner inherits
// another's.
int system_pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
}

std::atomic<PidfdOpener> pidfd_opener{&system_pidfd_open};
// The system refused pidfds once (ENOSYS, EPERM): it is not asked again.
std::atomic<bool> pidfds_refused{false};

// A limit beyond a century is taken as a century, so that a deadline always fits the clock.
constexpr std::uint64_t kLongestTimeLimit = 100ULL * 365 * 24 * 60 * 60;

std::atomic<ChildOutput> installed_output{ChildOutput::Shared};
std::atomic<std::int64_t> installed_limit{0};  // seconds; 0: none

// Signals a child by its pidfd, or by its id where it has none; either way only while it is not
// reaped, so the id (or pidfd) still refers to that very process.
void send_signal(pid_t pid, int pidfd, int signal_number) {
    if (pidfd >= 0)
        (void)::syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0U);
    else
        (void)::kill(pid, signal_number);
}

// The record of live children. A child is on it from its start until its owner takes it off,
// right before reaping it, so that anyone who signals it through the record signals that very
// process (never a later one that reuses its id).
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

// Asks every child on the record to end; the caller holds the record's lock. SIGCONT follows
// SIGTERM, so that a child stopped by a debugger or a terminal gets to act on it. A child that
// has ended but is not yet reaped ignores both, which is what we want.
void signal_all(const std::vector<Record::Entry>& live, int signal_number) {
    for (const auto& entry : live) {
        send_signal(entry.pid, entry.pidfd, signal_number);
        if (signal_number == SIGTERM) send_signal(entry.pid, entry.pidfd, SIGCONT);
    }
}

// Milliseconds for poll() until `deadline` on `WaitClock`: -1 without one, rounded up so that a
// wait never ends just before its deadline, 0 once it has passed.
template <class WaitClock>
int poll_timeout(const std::optional<typename WaitClock::time_point>& deadline) {
    if (!deadline) return -1;
    const auto left = *deadline - WaitClock::now();
    if (left <= WaitClock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

}  // namespace

// Where there is no pidfd: a thread of the harness's own blocks in waitid() without reaping the
// child (so its id stays its own until its owner reaps it) and tells the owner through a
// condition variable, on which a wait with a deadline can sleep. The thread is started before
// the child, so that a system that refuses threads too never leaves a child started but
// unwatched.
class LiveChild::EndWatch {
public:
    // A watch waiting for its child; none when the system refuses the thread.
    static std::shared_ptr<EndWatch> start() {
        auto watch = std::make_shared<EndWatch>();
        // The thread holds a reference of its own until it ends.
        auto* reference = new std::shared_ptr<EndWatch>(watch);
        if (start_harness_thread(&run, reference) != 0) {
            delete reference;
            return nullptr;
        }
        return watch;
    }

    // Hands the thread its child, or tells it there is none (the start failed): 0.
    void watch(pid_t pid) {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            pid_ = pid;
            handed_over_ = true;
        }
        changed_.notify_all();
    }

    // True once the child has ended, false when the deadline on `WaitClock` passed first.
    template <class WaitClock>
    IoOr<bool> wait_for_end(const std::optional<typename WaitClock::time_point>& deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ended_) {
            if (!deadline) {
                changed_.wait(lock);
                continue;
            }
            const auto left = *deadline - WaitClock::now();
            if (left <= WaitClock::duration::zero()) return false;
            // The job's clock may stand still meanwhile: the deadline is looked at again.
            changed_.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        }
        if (error_ != 0) return IoError{error_};
        return true;
    }

private:
    static void* run(void* raw) {
        const std::unique_ptr<std::shared_ptr<EndWatch>> owner(
            static_cast<std::shared_ptr<EndWatch>*>(raw));
        EndWatch& watch = **owner;
        pid_t pid = 0;
        {
            std::unique_lock<std::mutex> lock(watch.mutex_);
            watch.changed_.wait(lock, [&watch] { return watch.handed_over_; });
            pid = watch.pid_;
        }
        if (pid <= 0) return nullptr;
        siginfo_t info{};
        int error = 0;
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        {
            const std::lock_guard<std::mutex> guard(watch.mutex_);
            watch.ended_ = true;
            watch.error_ = error;
        }
        watch.changed_.notify_all();
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t pid_ = 0;
    bool handed_over_ = false;
    bool ended_ = false;
    int error_ = 0;
};

PidfdOpener replace_pidfd_opener(PidfdOpener opener) {
    pidfds_refused.store(false);
    return pidfd_opener.exchange(opener);
}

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
    std::shared_ptr<EndWatch> watch;
    if (pidfds_refused.load()) {
        watch = EndWatch::start();
        if (!watch) return IoError{EAGAIN};
    }
    pid_t pid = -1;
    if (const int error = spawn(pid)) {
        if (watch) watch->watch(0);
        return IoError{error};
    }
    int pidfd = -1;
    if (!watch) {
        pidfd = pidfd_opener.load()(pid);
        if (pidfd < 0) {
            if (errno == ENOSYS || errno == EPERM) pidfds_refused.store(true);
            // Started already: it is watched by thread from now on, or, should the system
            // refuse that thread too, by a wait without a deadline.
            watch = EndWatch::start();
        }
    }
    if (watch) watch->watch(pid);
    live.live.push_back({pid, pidfd});
    return LiveChild(pid, pidfd, std::move(watch));
}

LiveChild::LiveChild(LiveChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      watch_(std::move(other.watch_)) {}

LiveChild::~LiveChild() {
    if (pid_ < 0) return;
    signal(SIGKILL);
    try {
        (void)wait_for_end<Clock>(Clock::now() + kChildGracePeriod);
        (void)reap();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor can only give up here
    }
}

void LiveChild::signal(int signal_number) const {
    send_signal(pid_, pidfd_, signal_number);
}

template <class WaitClock>
IoOr<bool> LiveChild::wait_for_end(std::optional<typename WaitClock::time_point> deadline) {
    if (watch_) return watch_->wait_for_end<WaitClock>(deadline);
    if (pidfd_ < 0) {
        // Neither a pidfd nor a watching thread: only a wait without a deadline is possible.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR) return last_os_error();
        }
        return true;
    }
    while (true) {
        const int timeout_ms = poll_timeout<WaitClock>(deadline);
        pollfd watched{pidfd_, POLLIN, 0};
        const int ready = ::poll(&watched, 1, timeout_ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return last_os_error();
        // A timeout is looked at again: the job's clock stands still while the job is stopped.
        if (ready == 0 && timeout_ms == 0) return false;
    }
}

pid_t LiveChild::forget() {
    const pid_t pid = std::exchange(pid_, -1);
    Record& live = record();
    {
        const std::lock_guard<std::mutex> guard(live.mutex);
        std::erase_if(live.live, [pid](const Record::Entry& entry) { return entry.pid == pid; });
        // Closed under the lock: nobody signals through it after this.
        if (pidfd_ >= 0) ::close(pidfd_);
        pidfd_ = -1;
    }
    live.reaped.notify_all();
    watch_.reset();
    return pid;
}

IoOr<int> LiveChild::reap() {
    const pid_t pid = forget();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        // Reaped by someone else (SIGCHLD ignored by the process): nothing left to wait for.
        return last_os_error();
    }
    return status;
}

IoOr<std::optional<int>> LiveChild::wait(std::optional<JobClock::time_point> deadline) {
    if (pid_ < 0) return IoError{ECHILD};
    const IoOr<bool> ended = wait_for_end<JobClock>(deadline);
    if (const auto* error = std::get_if<IoError>(&ended)) return *error;
    if (!std::get<bool>(ended)) return std::optional<int>();
    IoOr<int> status = reap();
    if (const auto* error = std::get_if<IoError>(&status)) return *error;
    return std::optional<int>(std::get<int>(status));
}

IoOr<std::optional<int>> LiveChild::stop() {
    if (pid_ < 0) return IoError{ECHILD};
    for (const int signal_number : {SIGTERM, SIGKILL}) {
        signal(signal_number);
        if (signal_number == SIGTERM) signal(SIGCONT);
        const IoOr<bool> ended = wait_for_end<Clock>(Clock::now() + kChildGracePeriod);
        if (const auto* error = std::get_if<IoError>(&ended)) return *error;
        if (!std::get<bool>(ended)) continue;
        IoOr<int> status = reap();
        if (const auto* error = std::get_if<IoError>(&status)) return *error;
        return std::optional<int>(std::get<int>(status));
    }
    // Not even SIGKILL ended it: leave it, off the record, rather than wait for ever.
    (void)forget();
    return std::optional<int>();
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
