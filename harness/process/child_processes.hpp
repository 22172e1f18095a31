// The child processes that tests start (the runner programs): where their standard output goes,
// how long they may run, and the record of those still alive, so that none outlives the harness,
// nor anything one of them started.
//
// Each runner leads a session, and so a process group, of its own: whatever it starts (the real
// program behind a wrapper script, a helper in the background) belongs to that group unless it
// leaves it, and is signalled with it. When a runner ends, by itself or because it is ended, what
// is left of its group is asked to end and killed after the grace period. The harness is the
// subreaper of its descendants (adopt_orphaned_descendants), so that a helper whose parent died,
// or one that left its group, is handed to it rather than to init; whatever of that kind is
// still there when the run ends is ended then (end_live_children). A runner outside the
// terminal's session gets no signal from the terminal: the harness passes on what it would have
// sent (a stop signal ends the runners; Ctrl-Z stops them and fg continues them,
// harness/process/job_control.hpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "harness/core/io_error.hpp"
#include "harness/process/job_clock.hpp"

namespace harness {

// Where a child's standard output goes.
enum class ChildOutput {
    // The harness's own standard output, shared, so a runner's lines show on the console between
    // the report's lines as they are written.
    Shared,
    // The harness's standard error: a machine-readable report (JSON lines, a JUnit document) owns
    // standard output, and a runner's lines there would make it unreadable.
    StandardError,
};

// How long a child asked to end has before it is killed, unless a run says otherwise.
inline constexpr std::chrono::milliseconds kDefaultGracePeriod{3000};

// Process-wide settings for the children that tests start: the driver installs them once when a
// run starts, before any test thread exists; launchers read them on test threads. Until they are
// installed (list mode, the harness's own unit tests) a child shares standard output and has no
// time limit.
struct ChildSettings {
    ChildOutput output = ChildOutput::Shared;
    // How long a child may run before it is stopped (KYN_RUNNER_TIMEOUT); none: for ever.
    std::optional<std::chrono::seconds> time_limit;
    // How long a child asked to end (SIGTERM) has before it is killed (SIGKILL), and how long a
    // killed child is waited for before it is given up on (KYN_RUNNER_GRACE_MS).
    std::chrono::milliseconds grace_period = kDefaultGracePeriod;
};
void set_child_settings(const ChildSettings& settings);
[[nodiscard]] ChildSettings child_settings();

// How the end of a child is watched. Through a process file descriptor (pidfd) where the system
// offers one; where it refuses (a kernel before 5.3, a container whose seccomp profile lacks the
// call: ENOSYS or EPERM), through a thread of the harness's own that waits for the child without
// reaping it, while the child is signalled by its process id, which stays its own until its
// owner reaps it. A refusal is remembered: later children are watched by thread from the start,
// so that a child is never started only to be killed.
//
// The system call, through a seam that tests replace to play a system without it; returns the
// descriptor, or -1 with errno set. Returns the opener it replaces.
using PidfdOpener = int (*)(pid_t pid);
PidfdOpener replace_pidfd_opener(PidfdOpener opener);

// A child process on the record of live children, from its start until it has been reaped. Its
// owner (the thread that started it) is the only one that reaps it; the harness's end only
// signals it and waits for its owner to reap it.
class LiveChild {
public:
    using Clock = std::chrono::steady_clock;

    // Starts a child: `spawn` starts the process, stores its id and returns 0 or an error
    // number. It should start the child as the leader of a session of its own
    // (POSIX_SPAWN_SETSID), so that what the child starts is signalled with it; a child that
    // leads no group is signalled alone. `spawn` is called with the record locked, so a child is
    // either on the record before the harness begins to end or never started: once
    // end_live_children has been called this yields ECANCELED without calling `spawn`.
    [[nodiscard]] static IoOr<LiveChild> start(const std::function<int(pid_t&)>& spawn);

    LiveChild(LiveChild&& other) noexcept;
    LiveChild& operator=(LiveChild&&) = delete;
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
    // A child that was not reaped (its owner gave up on an error) is killed with its group and
    // reaped first.
    ~LiveChild();

    // Blocks until the child ends or the job's clock (harness/process/job_control.hpp: time the
    // job spends stopped does not count) reaches `deadline` (none: no deadline). When it ended,
    // ends what is left of its group, reaps it and yields its wait status; none when the
    // deadline passed first. When another thread of the process collected the status first (a
    // wait for any child), the error says so.
    [[nodiscard]] IoOr<std::optional<int>> wait(std::optional<JobClock::time_point> deadline);

    // Asks the child and its group to end (SIGTERM, then SIGCONT so that a stopped process can
    // act on it) and kills them (SIGKILL) when they have not ended after the grace period;
    // yields the child's wait status, or none when even SIGKILL did not end it within a further
    // grace period (a process stuck in the kernel), in which case it is left alone.
    [[nodiscard]] IoOr<std::optional<int>> stop();

    [[nodiscard]] pid_t pid() const { return pid_; }

    class EndWatch;  // the thread that watches a child's end where there is no pidfd

private:
    LiveChild(pid_t pid, int pidfd, bool leads_group, std::shared_ptr<EndWatch> watch)
        : pid_(pid), pidfd_(pidfd), leads_group_(leads_group), watch_(std::move(watch)) {}
    // Signals the child's group, or the child alone when it leads none; SIGTERM is followed by
    // SIGCONT.
    void signal(int signal_number) const;
    template <class WaitClock>
    [[nodiscard]] IoOr<bool> wait_for_end(std::optional<typename WaitClock::time_point> deadline);
    // Waits until nothing of the child's group but the child itself is alive; false when the
    // deadline passed first.
    [[nodiscard]] bool wait_for_rest_of_group(Clock::time_point deadline) const;
    // After the child ended: asks what is left of its group to end, kills it after the grace
    // period, and reaps those of them that were handed to the harness. `asked`: the group got
    // SIGTERM already, at `asked_at`.
    void end_rest_of_group(std::optional<Clock::time_point> asked_at) const;
    // Takes the child off the record (from then on nobody signals it) and yields its id.
    pid_t forget();
    // Takes the child off the record, then reaps it; `peeked` is its status as seen before, for
    // when another thread of the process reaps it first.
    [[nodiscard]] IoOr<int> reap(std::optional<int> peeked);
    // Once the child has ended: ends the rest of its group (end_rest_of_group), reaps the child
    // and yields its wait status.
    [[nodiscard]] IoOr<std::optional<int>> collect(std::optional<Clock::time_point> asked_at);

    pid_t pid_ = -1;  // -1 once reaped (or given up on) and off the record
    int pidfd_ = -1;  // -1 without one
    bool leads_group_ = false;
    std::shared_ptr<EndWatch> watch_;
};

// Called once at process start-up: makes the harness the subreaper of its descendants, so that a
// process whose parent ends (a runner's helper, a process a test started) is handed to it rather
// than to init, and can still be found and ended with the run.
void adopt_orphaned_descendants();

// For every early end of the process (fail-fast, an I/O error, a failure that ends the process,
// a stop signal, stop_harness) and the end of every run: asks every live child and its group to
// end (SIGTERM, then SIGCONT), waits up to the grace period for their owners to reap them, kills
// those left (SIGKILL) and waits for them again, each wait bounded; then ends the same way, and
// reaps, every other child the harness has (helpers handed to it, processes tests left running).
// From then on no child starts. Safe to call from any thread, more than once and from several
// threads at once; not from a signal handler.
void end_live_children();

// The same for a signal handler (a crash): signals every live child's group (SIGTERM and
// SIGCONT), waits up to the grace period for them to end, then kills those left. Nothing is
// reaped and nothing else is ended: the process is about to die, and its children go to init.
// Async-signal-safe.
void end_live_children_from_signal_handler() noexcept;

// Sends `signal_number` to every live child's group (Ctrl-Z passed on as SIGSTOP, fg as
// SIGCONT). Async-signal-safe.
void signal_live_children(int signal_number) noexcept;

}  // namespace harness
