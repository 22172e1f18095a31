#include "harness/process/runners.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <variant>

#include "harness/core/posix.hpp"
#include "harness/process/process_tree.hpp"
#include "harness/process/runner_keeper.hpp"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// What the harness gives a guard to end its runner's tree, beyond the two grace periods of the
// ending itself: time for the guard to be scheduled and to report.
constexpr std::chrono::milliseconds kReportMargin{1000};

std::atomic<RunnerOutput> installed_output{RunnerOutput::Shared};
std::atomic<std::int64_t> installed_limit{0};                            // seconds; 0: none
std::atomic<std::int64_t> installed_grace{kDefaultGracePeriod.count()};  // milliseconds
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "a signal handler reads it");

std::chrono::milliseconds grace_period() {
    return std::chrono::milliseconds(installed_grace.load());
}

// How long an ending may take, from the end request to the guard's report.
std::chrono::milliseconds ending_bound() {
    return 2 * grace_period() + kReportMargin;
}

// The lines of the live runners, where a signal handler can reach them: slots of atomics (-1:
// free), in blocks that are never freed. A line leaves its slot before it is closed, and is
// closed only while no handler is walking the slots, so that a handler never writes to a
// descriptor number that has been given to something else meanwhile.
struct LineBlock {
    static constexpr std::size_t kSlots = 64;
    LineBlock() {
        for (auto& slot : line) slot.store(-1);
    }
    std::atomic<int> line[kSlots];
    std::atomic<LineBlock*> next{nullptr};
};
std::atomic<LineBlock*> first_block{nullptr};
static_assert(std::atomic<LineBlock*>::is_always_lock_free, "signal handlers walk the blocks");
std::atomic<int> handlers_walking{0};
// The keeper's control socket, for a forked process to let go of.
std::atomic<int> keeper_control{-1};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers read them");

// Makes room for one more line, before a runner starts, so that recording it cannot fail.
std::atomic<int>& reserve_slot() {
    std::atomic<LineBlock*>* link = &first_block;
    while (true) {
        LineBlock* block = link->load();
        if (block == nullptr) {
            block = new LineBlock;
            link->store(block);
        }
        for (auto& slot : block->line) {
            if (slot.load() == -1) return slot;
        }
        link = &block->next;
    }
}

void withdraw_line(int line) {
    for (LineBlock* block = first_block.load(); block != nullptr; block = block->next.load()) {
        for (auto& slot : block->line) {
            int expected = line;
            if (slot.compare_exchange_strong(expected, -1)) return;
        }
    }
}

// The runners this process has running, and its keeper: one per process, since a process forked
// from the harness that starts runners has runners (and a keeper) of its own.
struct LiveRunners {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> lines;  // of the live runners
    bool ending = false;     // end_live_children has begun: nothing starts any more
    int control = -1;        // the keeper's control socket
    ino_t control_inode = 0;
    pid_t keeper = -1;
};

std::atomic<LiveRunners*> current_live_runners{nullptr};
std::atomic<pid_t> live_runners_owner{0};

// Never destroyed: a thread may end the runners while static destructors run.
LiveRunners& live_runners() {
    static std::mutex creating;
    const pid_t self = ::getpid();
    if (live_runners_owner.load() == self) return *current_live_runners.load();
    const std::lock_guard<std::mutex> guard(creating);
    if (live_runners_owner.load() != self) {
        current_live_runners.store(new LiveRunners);
        live_runners_owner.store(self);
    }
    return *current_live_runners.load();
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

// Waits until `fd` can be read (or has ended) or the deadline passes.
bool readable_before(int fd, Clock::time_point deadline) {
    while (true) {
        pollfd watched{fd, POLLIN, 0};
        const int timeout = poll_timeout<Clock>(deadline);
        const int ready = ::poll(&watched, 1, timeout);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the read says what is wrong
        if (ready == 0 && timeout == 0) return false;
    }
}

// Sends all of `bytes` on a socket, without SIGPIPE, by the deadline.
IoResult send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return last_os_error();
        pollfd watched{fd, POLLOUT, 0};
        const int timeout = poll_timeout<Clock>(deadline);
        if (timeout == 0 || ::poll(&watched, 1, timeout) == 0) return IoError{ETIMEDOUT};
    }
    return std::nullopt;
}

// Reads one report from a guard; none on end-of-file or an error.
std::optional<keeper::ReportRecord> read_report(int line) {
    keeper::ReportRecord report;
    auto* bytes = reinterpret_cast<char*>(&report);
    std::size_t got = 0;
    while (got < sizeof report) {
        const ssize_t n =
            retry_on_interrupt([&] { return ::read(line, bytes + got, sizeof report - got); });
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return report;
}

IoError said(int code, const char* context) {
    IoError error{code};
    error.context = context;
    return error;
}

ino_t inode_of(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Starts the keeper: this executable again, in keeper mode, in a process group of its own, with
// nothing of the harness's but its end of the control socket (its standard streams are the null
// device, its environment is empty).
IoResult start_keeper(LiveRunners& live) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return last_os_error();
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawn_file_actions_init(&actions)) return IoError{error};
    if (int error = ::posix_spawnattr_init(&attributes)) {
        ::posix_spawn_file_actions_destroy(&actions);
        return IoError{error};
    }
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        (void)::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    (void)::posix_spawn_file_actions_adddup2(&actions, theirs.get(), keeper::kControlDescriptor);
    sigset_t none;
    ::sigemptyset(&none);
    (void)::posix_spawnattr_setsigmask(&attributes, &none);
    (void)::posix_spawnattr_setpgroup(&attributes, 0);
    (void)::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char program[] = "kyn-runner-keeper";
    char argument[sizeof keeper::kArgument];
    std::memcpy(argument, keeper::kArgument, sizeof argument);
    static_assert(sizeof program == sizeof keeper::kProgramName);
    char* argv[] = {program, argument, nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, keeper::executable_path(), &actions, &attributes, argv, envp);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return said(error, "cannot start the runner keeper");
    if (live.keeper > 0) (void)::waitpid(live.keeper, nullptr, WNOHANG);
    live.keeper = pid;
    live.control = ours.release();
    live.control_inode = inode_of(live.control);
    keeper_control.store(live.control);
    return std::nullopt;
}

// The keeper's control socket, started first where there is none yet, or again where the one
// there is gone (the keeper was killed) or is no longer ours (a test closed the descriptor).
IoResult ensure_keeper(LiveRunners& live, bool again) {
    if (live.control >= 0 && !again && inode_of(live.control) == live.control_inode)
        return std::nullopt;
    if (live.control >= 0 && inode_of(live.control) == live.control_inode) ::close(live.control);
    live.control = -1;
    keeper_control.store(-1);
    return start_keeper(live);
}

// Hands the keeper a request for a guard: the runner's three standard streams and the guard's
// end of the line.
IoResult ask_keeper(int control, int guard_line) {
    const RunnerSettings settings = runner_settings();
    keeper::ControlMessage message;
    message.grace_ms = settings.grace_period.count();
    const keeper::Descriptors fds = {
        STDIN_FILENO,
        settings.output == RunnerOutput::StandardError ? STDERR_FILENO : STDOUT_FILENO,
        STDERR_FILENO, guard_line};
    if (!keeper::send_request(control, message, fds)) return last_os_error();
    return std::nullopt;
}

// Sends an end request on a line; it may fail (the guard is gone), which is what was asked.
// Async-signal-safe.
void ask_to_end(int line) noexcept {
    const char request = keeper::kEndRequest;
    (void)::send(line, &request, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

void set_runner_settings(const RunnerSettings& settings) {
    installed_output.store(settings.output);
    installed_limit.store(settings.time_limit ? settings.time_limit->count() : 0);
    installed_grace.store(settings.grace_period.count());
}

RunnerSettings runner_settings() {
    RunnerSettings settings;
    settings.output = installed_output.load();
    if (const std::int64_t limit = installed_limit.load(); limit > 0)
        settings.time_limit = std::chrono::seconds(limit);
    settings.grace_period = grace_period();
    return settings;
}

IoOr<Runner> Runner::start(const RunnerLaunch& launch) {
    LiveRunners& live = live_runners();
    const std::lock_guard<std::mutex> guard(live.mutex);
    if (live.ending) return IoError{ECANCELED};
    // Room first, so that recording a started runner cannot fail.
    live.lines.reserve(live.lines.size() + 1);
    std::atomic<int>& slot = reserve_slot();
    const Clock::time_point deadline = Clock::now() + kAnswerBound;

    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return last_os_error();
    UniqueFd line(ends[0]);
    UniqueFd guard_line(ends[1]);
    // A keeper that is gone is found out by the request, and started again once.
    IoResult asked = ensure_keeper(live, false);
    if (!asked) asked = ask_keeper(live.control, guard_line.get());
    if (asked) {
        if (IoResult again = ensure_keeper(live, true)) return *again;
        if (IoResult error = ask_keeper(live.control, guard_line.get())) return *error;
    }
    guard_line.reset();

    keeper::Launch request{launch.path, launch.arguments, launch.environment, ::getpgrp(),
                           grace_period()};
    if (IoResult error = send_all(line.get(), keeper::encode_launch(request), deadline))
        return said(error->code, "cannot hand the runner to its guard");
    if (!readable_before(line.get(), deadline))
        return said(ETIMEDOUT, "the runner's guard did not answer");
    const std::optional<keeper::ReportRecord> answer = read_report(line.get());
    if (!answer) return said(EPIPE, "the runner's guard ended before it started the runner");
    if (answer->kind == keeper::Report::LaunchFailed) return IoError{answer->value};
    if (answer->kind != keeper::Report::Started)
        return said(EPROTO, "the runner's guard answered out of turn");

    live.lines.push_back(line.get());
    slot.store(line.get());
    return Runner(line.release(), answer->value);
}

Runner::Runner(Runner&& other) noexcept
    : line_(std::exchange(other.line_, -1)), pid_(other.pid_), end_asked_(other.end_asked_) {}

Runner::~Runner() {
    if (line_ < 0) return;
    if (!end_asked_) ask_to_end(line_);
    try {
        (void)collect(Clock::now() + ending_bound());
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor can only give up here
    }
    if (line_ >= 0) forget();
}

void Runner::forget() {
    const int line = std::exchange(line_, -1);
    LiveRunners& live = live_runners();
    {
        const std::lock_guard<std::mutex> guard(live.mutex);
        std::erase(live.lines, line);
        withdraw_line(line);
    }
    live.changed.notify_all();
    // No signal handler may still hold the number when it is given back to the system.
    while (handlers_walking.load() != 0) {
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
    ::close(line);
}

IoOr<std::optional<int>> Runner::collect(Clock::time_point deadline) {
    if (!readable_before(line_, deadline)) return std::optional<int>();
    const std::optional<keeper::ReportRecord> report = read_report(line_);
    forget();
    if (!report) return said(EPIPE, "the runner's guard ended without reporting");
    if (report->kind == keeper::Report::Ended) return std::optional<int>(report->value);
    if (report->kind == keeper::Report::Abandoned) return std::optional<int>();
    return said(EPROTO, "the runner's guard answered out of turn");
}

IoOr<std::optional<int>> Runner::wait(std::optional<JobClock::time_point> deadline) {
    if (line_ < 0) return IoError{ECHILD};
    while (true) {
        pollfd watched{line_, POLLIN, 0};
        const int timeout = poll_timeout<JobClock>(deadline);
        const int ready = ::poll(&watched, 1, timeout);
        if (ready < 0 && errno != EINTR) return last_os_error();
        if (ready > 0) break;
        // A timeout is looked at again: the job's clock stands still while the job is stopped.
        if (ready == 0 && timeout == 0) return std::optional<int>();
    }
    IoOr<std::optional<int>> ended = collect(Clock::now());
    if (const auto* status = std::get_if<std::optional<int>>(&ended); status && !*status)
        return said(ETIMEDOUT, "the runner could not be ended");
    return ended;
}

IoOr<std::optional<int>> Runner::stop() {
    if (line_ < 0) return IoError{ECHILD};
    if (!end_asked_) ask_to_end(line_);
    end_asked_ = true;
    return collect(Clock::now() + ending_bound());
}

void end_live_children() {
    pid_t keeper = -1;
    {
        LiveRunners& live = live_runners();
        std::unique_lock<std::mutex> lock(live.mutex);
        live.ending = true;
        keeper = live.keeper;
        for (const int line : live.lines) ask_to_end(line);
        live.changed.wait_until(lock, Clock::now() + ending_bound(),
                                [&live] { return live.lines.empty(); });
    }
    // What tests started themselves and left running. A harness that never had a child at all
    // costs one system call here.
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return;
    TreeEnding ending;
    ending.grace = grace_period();
    if (keeper > 0) ending.spared.push_back(keeper);
    (void)end_descendants(ending);
}

void end_live_children_from_signal_handler() noexcept {
    handlers_walking.fetch_add(1);
    constexpr std::size_t kWatched = 256;
    pollfd watched[kWatched];
    std::size_t count = 0;
    for (LineBlock* block = first_block.load(); block != nullptr; block = block->next.load()) {
        for (auto& slot : block->line) {
            const int line = slot.load();
            if (line < 0) continue;
            ask_to_end(line);
            if (count < kWatched) watched[count++] = pollfd{line, POLLIN, 0};
        }
    }
    // Until every guard has reported (or gone), by the same bound as a normal end.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long until = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + ending_bound().count();
    std::size_t left = count;
    while (left > 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const long long remaining = until - (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000);
        if (remaining <= 0) break;
        const int ready = ::poll(watched, count, static_cast<int>(std::min(remaining, 1000LL)));
        if (ready < 0 && errno != EINTR) break;
        left = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (watched[i].fd < 0) continue;
            if (watched[i].revents != 0)
                watched[i].fd = -1;  // reported, or gone: poll skips it from now on
            else
                ++left;
        }
    }
    handlers_walking.fetch_sub(1);
}

void forget_runners_in_forked_child() noexcept {
    if (const int control = keeper_control.exchange(-1); control >= 0) ::close(control);
    for (LineBlock* block = first_block.load(); block != nullptr; block = block->next.load()) {
        for (auto& slot : block->line) {
            if (const int line = slot.exchange(-1); line >= 0) ::close(line);
        }
    }
    handlers_walking.store(0);
}

}  // namespace harness
