// The child processes that tests start (the runner programs): where their standard output goes,
// how long they may run, and the record of those still alive, so that none outlives the harness.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "harness/core/io_error.hpp"
#include "harness/core/job_control.hpp"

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

// Process-wide settings for the children that tests start: the driver installs them once when a
// run starts, before any test thread exists; launchers read them on test threads. Until they are
// installed (list mode, the harness's own unit tests) a child shares standard output and has no
// time limit.
struct ChildSettings {
    ChildOutput output = ChildOutput::Shared;
    // How long a child may run before it is stopped (KYN_RUNNER_TIMEOUT); none: for ever.
    std::optional<std::chrono::seconds> time_limit;
};
void set_child_settings(const ChildSettings& settings);
[[nodiscard]] ChildSettings child_settings();

// The runner time limit setting (KYN_RUNNER_TIMEOUT): whole seconds, decimal, an optional "+";
// none when unset. Any other value, 0 included, stops the harness. Read by the driver when a run
// starts, before anything is printed.
[[nodiscard]] std::optional<std::chrono::seconds> read_runner_time_limit();

// How long a child asked to end (SIGTERM) has before it is killed (SIGKILL), and how long a
// killed child is waited for before it is given up on.
inline constexpr std::chrono::seconds kChildGracePeriod{3};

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
    // number. It is called with the record locked, so a child is either on the record before
    // the harness begins to end or never started: once end_live_children has been called this
    // yields ECANCELED without calling `spawn`.
    [[nodiscard]] static IoOr<LiveChild> start(const std::function<int(pid_t&)>& spawn);

    LiveChild(LiveChild&& other) noexcept;
    LiveChild& operator=(LiveChild&&) = delete;
    LiveChild(const LiveChild&) = delete;
    LiveChild& operator=(const LiveChild&) = delete;
    // A child that was not reaped (its owner gave up on an error) is killed and reaped first.
    ~LiveChild();

    // Blocks until the child ends or the job's clock (harness/core/job_control.hpp: time the
    // job spends stopped does not count) reaches `deadline` (none: no deadline). When it ended,
    // reaps it and yields its wait status; none when the deadline passed first.
    [[nodiscard]] IoOr<std::optional<int>> wait(std::optional<JobClock::time_point> deadline);

    // Asks the child to end (SIGTERM, then SIGCONT so that a stopped child can act on it) and
    // kills it (SIGKILL) when it has not ended after the grace period; yields the wait status,
    // or none when even SIGKILL did not end it within a further grace period (a process stuck
    // in the kernel), in which case it is left alone.
    [[nodiscard]] IoOr<std::optional<int>> stop();

    [[nodiscard]] pid_t pid() const { return pid_; }

    class EndWatch;  // the thread that watches a child's end where there is no pidfd

private:
    LiveChild(pid_t pid, int pidfd, std::shared_ptr<EndWatch> watch)
        : pid_(pid), pidfd_(pidfd), watch_(std::move(watch)) {}
    void signal(int signal_number) const;
    template <class WaitClock>
    [[nodiscard]] IoOr<bool> wait_for_end(std::optional<typename WaitClock::time_point> deadline);
    // Takes the child off the record (from then on nobody signals it) and yields its id.
    pid_t forget();
    // Takes the child off the record, then reaps it.
    [[nodiscard]] IoOr<int> reap();

    pid_t pid_ = -1;  // -1 once reaped (or given up on) and off the record
    int pidfd_ = -1;  // -1 without one
    std::shared_ptr<EndWatch> watch_;
};

// For every early end of the process (fail-fast, an I/O error, a failure that ends the process,
// a stop signal, stop_harness): asks every live child to end (SIGTERM, then SIGCONT), waits up to
// the grace period for their owners to reap them, kills those left (SIGKILL) and waits for them
// again, each wait bounded. From then on no child starts. Safe to call from any thread, more
// than once and from several threads at once; not from a signal handler.
void end_live_children();

}  // namespace harness
