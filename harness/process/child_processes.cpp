#include "harness/process/child_processes.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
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
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "harness/process/capture.hpp"
#include "harness/core/posix.hpp"
#include "harness/process/process_table.hpp"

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

std::atomic<ChildOutput> installed_output{ChildOutput::Shared};
std::atomic<std::int64_t> installed_limit{0};                            // seconds; 0: none
std::atomic<std::int64_t> installed_grace{kDefaultGracePeriod.count()};  // milliseconds
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "a signal handler reads it");

// The grace period of the installed settings.
std::chrono::milliseconds grace_period() {
    return std::chrono::milliseconds(installed_grace.load());
}

// How a child is signalled: its group (-pgid) when it leads one, else itself.
pid_t kill_target(pid_t pid, bool leads_group) {
    return leads_group ? -pid : pid;
}

// Sends a signal to a kill() target, every signal of the harness's children going through here:
// SIGTERM is followed by SIGCONT, so that a stopped process gets to act on it. A child that has
// ended but is not yet reaped ignores both, which is what we want. Async-signal-safe.
void send(pid_t target, int signal_number) noexcept {
    (void)::kill(target, signal_number);
    if (signal_number == SIGTERM) (void)::kill(target, SIGCONT);
}

// The kill() targets of the live children, where a signal handler can read them: slots of
// atomics (0: free), in blocks that are never freed. Written under the record's lock.
struct TargetBlock {
    static constexpr std::size_t kSlots = 64;
    std::atomic<pid_t> target[kSlots] = {};
    std::atomic<TargetBlock*> next{nullptr};
};
std::atomic<TargetBlock*> first_block{nullptr};

// The record of live children. A child is on it from its start until its owner takes it off,
// right before reaping it, so that anyone who signals it through the record signals that very
// process (or group), never a later one that reuses its id.
struct Record {
    struct Entry {
        pid_t pid;
        int pidfd;
        bool leads_group;
    };
    std::mutex mutex;
    std::condition_variable reaped;
    std::vector<Entry> live;
    bool ending = false;  // end_live_children has begun: nothing starts any more
};

Record& record();

// In a process forked from the harness (a test's helper), the parent's children are not its
// own: it neither signals nor waits for them, and may start children of its own.
extern "C" void lock_record_for_fork() {
    record().mutex.lock();
}
extern "C" void unlock_record_after_fork() {
    record().mutex.unlock();
}
extern "C" void forget_record_in_forked_child() {
    Record& live = record();
    for (const auto& entry : live.live) {
        if (entry.pidfd >= 0) ::close(entry.pidfd);
    }
    live.live.clear();
    live.ending = false;
    for (TargetBlock* block = first_block.load(); block != nullptr; block = block->next.load()) {
        for (auto& target : block->target) target.store(0);
    }
    live.mutex.unlock();
}

// Never destroyed: a thread may end its children while static destructors run.
Record& record() {
    static auto* const instance = [] {
        auto* created = new Record;
        ::pthread_atfork(lock_record_for_fork, unlock_record_after_fork,
                         forget_record_in_forked_child);
        return created;
    }();
    return *instance;
}

// Puts a child's target where signal handlers see it; the caller holds the record's lock.
// Room is made first (a new block when every slot is taken), so this fails only when memory
// does, before the child starts.
std::atomic<pid_t>* reserve_target_slot() {
    std::atomic<TargetBlock*>* link = &first_block;
    while (true) {
        TargetBlock* block = link->load();
        if (block == nullptr) {
            block = new TargetBlock;
            link->store(block);
        }
        for (auto& slot : block->target) {
            if (slot.load() == 0) return &slot;
        }
        link = &block->next;
    }
}

void withdraw_target(pid_t target) {
    for (TargetBlock* block = first_block.load(); block != nullptr; block = block->next.load()) {
        for (auto& slot : block->target) {
            pid_t expected = target;
            if (slot.compare_exchange_strong(expected, 0)) return;
        }
    }
}

// Signals every child on the record; the caller holds the record's lock.
void signal_all(const std::vector<Record::Entry>& live, int signal_number) {
    for (const auto& entry : live) send(kill_target(entry.pid, entry.leads_group), signal_number);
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

// The wait status of a child that has ended, read without reaping it; none when it has not
// ended or is not this process's child any more.
std::optional<int> peek_status(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
        return std::nullopt;
    switch (info.si_code) {
        case CLD_EXITED:
            return (info.si_status & 0xFF) << 8;
        case CLD_KILLED:
            return info.si_status;
        case CLD_DUMPED:
            return info.si_status | 0x80;
        default:
            return std::nullopt;
    }
}

// Waits until each process in `pids` has ended or `deadline` passes: through pidfds, or, where
// the system gives none, by looking again every 50 ms (only a runner that left processes behind
// on such a system costs that).
void wait_for_any_to_end(const std::vector<pid_t>& pids, LiveChild::Clock::time_point deadline) {
    std::vector<pollfd> watched;
    if (!pidfds_refused.load()) {
        for (const pid_t pid : pids) {
            const int pidfd = pidfd_opener.load()(pid);
            if (pidfd >= 0) watched.push_back({pidfd, POLLIN, 0});
        }
    }
    const int timeout_ms = poll_timeout<LiveChild::Clock>(deadline);
    if (watched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 50)));
        return;
    }
    (void)::poll(watched.data(), watched.size(), timeout_ms);
    for (const pollfd& entry : watched) ::close(entry.fd);
}

// The processes of a runner's group, but for the runner itself, from one look at the process
// table: those alive, and those that ended as children of this process (helpers that outlived
// their parent and were handed to the harness), which the harness must reap.
struct GroupMembers {
    std::vector<pid_t> alive;
    std::vector<pid_t> ended_here;
};

GroupMembers members_of(pid_t group, pid_t except) {
    GroupMembers members;
    const pid_t self = ::getpid();
    for (const ProcessEntry& entry : read_process_table()) {
        if (entry.group != group || entry.pid == except) continue;
        if (!entry.ended)
            members.alive.push_back(entry.pid);
        else if (entry.parent == self)
            members.ended_here.push_back(entry.pid);
    }
    return members;
}

void reap_each(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        int status = 0;
        (void)::waitpid(pid, &status, WNOHANG);
    }
}

// True when this process has no child at all, running or ended: one system call, so that the
// end of a run without any costs no look at the process table.
bool no_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// Ends the children of this process that are not on the record (helpers handed to the harness,
// processes tests left running), each with its group where it leads one, and reaps them. What
// they leave is handed to the harness in turn, so this goes round a few times.
void end_stray_children() {
    const pid_t self = ::getpid();
    std::vector<pid_t> last_round;
    for (int round = 0; round < 4 && !no_children(); ++round) {
        std::vector<pid_t> known;
        {
            Record& live = record();
            const std::lock_guard<std::mutex> guard(live.mutex);
            for (const auto& entry : live.live) known.push_back(entry.pid);
        }
        std::vector<ProcessEntry> strays;
        for (const ProcessEntry& entry : read_process_table()) {
            if (entry.parent == self &&
                std::find(known.begin(), known.end(), entry.pid) == known.end())
                strays.push_back(entry);
        }
        std::vector<pid_t> pids;
        pids.reserve(strays.size());
        for (const ProcessEntry& stray : strays) pids.push_back(stray.pid);
        // Nothing new was handed over, and what is there did not end when killed (a process
        // stuck in the kernel): another round would change nothing.
        if (pids.empty() || pids == last_round) return;
        last_round = pids;
        const auto alive = [&strays] {
            std::vector<pid_t> running;
            const std::vector<ProcessEntry> now = read_process_table();
            for (const ProcessEntry& stray : strays) {
                const auto found = std::find_if(now.begin(), now.end(), [&](const auto& entry) {
                    return entry.pid == stray.pid;
                });
                if (found != now.end() && !found->ended) running.push_back(stray.pid);
            }
            return running;
        };
        for (const int signal_number : {SIGTERM, SIGKILL}) {
            const std::vector<pid_t> running = alive();
            if (running.empty()) break;
            for (const ProcessEntry& stray : strays)
                send(kill_target(stray.pid, stray.group == stray.pid), signal_number);
            const auto deadline = LiveChild::Clock::now() + grace_period();
            for (auto left = running; !left.empty() && LiveChild::Clock::now() < deadline;
                 left = alive())
                wait_for_any_to_end(left, deadline);
        }
        reap_each(pids);
    }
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

    // Hands the thread its child, or tells it there is none (0: the start failed).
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
        if (retry_on_interrupt([pid, &info] {
                return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            }) != 0)
            error = errno;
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
    installed_grace.store(settings.grace_period.count());
}

ChildSettings child_settings() {
    ChildSettings settings;
    settings.output = installed_output.load();
    if (const std::int64_t limit = installed_limit.load(); limit > 0)
        settings.time_limit = std::chrono::seconds(limit);
    settings.grace_period = grace_period();
    return settings;
}

IoOr<LiveChild> LiveChild::start(const std::function<int(pid_t&)>& spawn) {
    Record& live = record();
    const std::lock_guard<std::mutex> guard(live.mutex);
    if (live.ending) return IoError{ECANCELED};
    // Room first, so that recording a started child cannot fail.
    live.live.reserve(live.live.size() + 1);
    std::atomic<pid_t>& slot = *reserve_target_slot();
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
    // Settled before the child runs any code of its own: a child can leave its group only after
    // it has exec'd.
    const bool leads_group = ::getpgid(pid) == pid;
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
    live.live.push_back({pid, pidfd, leads_group});
    slot.store(kill_target(pid, leads_group));
    return LiveChild(pid, pidfd, leads_group, std::move(watch));
}

LiveChild::LiveChild(LiveChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      leads_group_(other.leads_group_),
      watch_(std::move(other.watch_)) {}

LiveChild::~LiveChild() {
    if (pid_ < 0) return;
    signal(SIGKILL);
    try {
        (void)wait_for_end<Clock>(Clock::now() + grace_period());
        if (leads_group_) reap_each(members_of(pid_, pid_).ended_here);
        (void)reap(std::nullopt);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor can only give up here
    }
}

void LiveChild::signal(int signal_number) const {
    send(kill_target(pid_, leads_group_), signal_number);
}

template <class WaitClock>
IoOr<bool> LiveChild::wait_for_end(std::optional<typename WaitClock::time_point> deadline) {
    if (watch_) return watch_->wait_for_end<WaitClock>(deadline);
    if (pidfd_ < 0) {
        // Neither a pidfd nor a watching thread: only a wait without a deadline is possible.
        siginfo_t info{};
        if (retry_on_interrupt([this, &info] {
                return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
            }) != 0)
            return last_os_error();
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

bool LiveChild::wait_for_rest_of_group(Clock::time_point deadline) const {
    if (!leads_group_) return true;
    while (true) {
        const std::vector<pid_t> alive = members_of(pid_, pid_).alive;
        if (alive.empty()) return true;
        if (Clock::now() >= deadline) return false;
        wait_for_any_to_end(alive, deadline);
    }
}

void LiveChild::end_rest_of_group(std::optional<Clock::time_point> asked_at) const {
    if (!leads_group_) return;
    if (!asked_at) {
        // The usual case, a runner that ended by itself and left nothing: one look.
        const GroupMembers members = members_of(pid_, pid_);
        if (members.alive.empty()) {
            reap_each(members.ended_here);
            return;
        }
        // The group is still signalled through its leader's id, which stays its own until the
        // leader is reaped, after this.
        signal(SIGTERM);
        asked_at = Clock::now();
    }
    if (!wait_for_rest_of_group(*asked_at + grace_period())) {
        signal(SIGKILL);
        (void)wait_for_rest_of_group(Clock::now() + grace_period());
    }
    reap_each(members_of(pid_, pid_).ended_here);
}

pid_t LiveChild::forget() {
    const pid_t pid = std::exchange(pid_, -1);
    Record& live = record();
    {
        const std::lock_guard<std::mutex> guard(live.mutex);
        std::erase_if(live.live, [pid](const Record::Entry& entry) { return entry.pid == pid; });
        withdraw_target(kill_target(pid, leads_group_));
        // Closed under the lock: nobody signals through it after this.
        if (pidfd_ >= 0) ::close(pidfd_);
        pidfd_ = -1;
    }
    live.reaped.notify_all();
    watch_.reset();
    return pid;
}

IoOr<int> LiveChild::reap(std::optional<int> peeked) {
    const pid_t pid = forget();
    int status = 0;
    if (retry_on_interrupt([pid, &status] { return ::waitpid(pid, &status, 0); }) < 0) {
        // Collected by another thread of the process (a wait for any child) after it was seen
        // to end: its status was read already.
        if (errno == ECHILD && peeked) return *peeked;
        return last_os_error();
    }
    return status;
}

IoOr<std::optional<int>> LiveChild::collect(std::optional<Clock::time_point> asked_at) {
    const std::optional<int> peeked = peek_status(pid_);
    end_rest_of_group(asked_at);
    IoOr<int> status = reap(peeked);
    if (const auto* error = std::get_if<IoError>(&status)) return *error;
    return std::optional<int>(std::get<int>(status));
}

IoOr<std::optional<int>> LiveChild::wait(std::optional<JobClock::time_point> deadline) {
    if (pid_ < 0) return IoError{ECHILD};
    const IoOr<bool> ended = wait_for_end<JobClock>(deadline);
    if (const auto* error = std::get_if<IoError>(&ended)) return *error;
    if (!std::get<bool>(ended)) return std::optional<int>();
    return collect(std::nullopt);
}

IoOr<std::optional<int>> LiveChild::stop() {
    if (pid_ < 0) return IoError{ECHILD};
    const Clock::time_point asked_at = Clock::now();
    signal(SIGTERM);
    IoOr<bool> ended = wait_for_end<Clock>(asked_at + grace_period());
    if (const auto* error = std::get_if<IoError>(&ended)) return *error;
    if (!std::get<bool>(ended)) {
        signal(SIGKILL);
        ended = wait_for_end<Clock>(Clock::now() + grace_period());
        if (const auto* error = std::get_if<IoError>(&ended)) return *error;
        if (!std::get<bool>(ended)) {
            // Not even SIGKILL ended it: leave it, off the record, rather than wait for ever.
            (void)forget();
            return std::optional<int>();
        }
    }
    return collect(asked_at);
}

void adopt_orphaned_descendants() {
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
}

void end_live_children() {
    {
        Record& live = record();
        std::unique_lock<std::mutex> lock(live.mutex);
        live.ending = true;
        for (const int signal_number : {SIGTERM, SIGKILL}) {
            if (live.live.empty()) break;
            signal_all(live.live, signal_number);
            live.reaped.wait_until(lock, LiveChild::Clock::now() + grace_period(),
                                   [&live] { return live.live.empty(); });
        }
    }
    end_stray_children();
}

void signal_live_children(int signal_number) noexcept {
    for (TargetBlock* block = first_block.load(); block != nullptr; block = block->next.load()) {
        for (auto& slot : block->target) {
            if (const pid_t target = slot.load(); target != 0) send(target, signal_number);
        }
    }
}

void end_live_children_from_signal_handler() noexcept {
    signal_live_children(SIGTERM);
    // Looks every 20 ms whether a child is still there (a poll() on the pidfds would need
    // memory a handler must not ask for), for at most the grace period.
    const auto ms = static_cast<int>(installed_grace.load());
    for (int waited = 0; waited < ms; waited += 20) {
        bool any = false;
        for (TargetBlock* block = first_block.load(); block != nullptr && !any;
             block = block->next.load()) {
            for (auto& slot : block->target) {
                const pid_t target = slot.load();
                if (target == 0) continue;
                const pid_t pid = target < 0 ? -target : target;
                siginfo_t info{};
                if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                        0 &&
                    info.si_pid == 0) {
                    any = true;
                    break;
                }
            }
        }
        if (!any) break;
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
    signal_live_children(SIGKILL);
}

}  // namespace harness
