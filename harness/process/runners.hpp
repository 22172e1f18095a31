// The runner programs that tests start: where their output goes, how long they may run, and the
// record of those still running, so that none outlives the harness, nor anything one of them
// started.
//
// Each runner is started by a guard process of its own (harness/process/runner_keeper.hpp) in
// the harness's process group, and the harness holds the runner's line to its guard. Everything
// that ends a runner goes through that line: an end request (the time limit, a stop signal, the
// end of a run, a crash), or the line's end-of-file when the harness dies, however it dies. The
// guard then ends the runner and everything below it (SIGTERM and SIGCONT, the grace period,
// then SIGSTOP and SIGKILL until nothing is left) and reports. Processes that tests themselves
// start are the harness's own children; what of them is still there when the run ends is ended
// the same way (end_live_children).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness/core/io_error.hpp"
#include "harness/process/job_clock.hpp"

namespace harness {

// Where a runner's standard output goes.
enum class RunnerOutput {
    // The harness's own standard output, shared, so a runner's lines show on the console between
    // the report's lines as they are written.
    Shared,
    // The harness's standard error: a machine-readable report (JSON lines, a JUnit document) owns
    // standard output, and a runner's lines there would make it unreadable.
    StandardError,
};

// How long a runner asked to end has before it is killed, unless a run says otherwise.
inline constexpr std::chrono::milliseconds kDefaultGracePeriod{3000};

// Process-wide settings for the runners: the driver installs them once when a run starts,
// before any test thread exists; launchers read them on test threads. Until they are installed
// (list mode, the harness's own unit tests) a runner shares standard output and has no time
// limit.
struct RunnerSettings {
    RunnerOutput output = RunnerOutput::Shared;
    // How long a runner may run before it is stopped (KYN_RUNNER_TIMEOUT); none: for ever.
    std::optional<std::chrono::seconds> time_limit;
    // How long a runner asked to end (SIGTERM) has before it is killed (SIGKILL), and how long a
    // killed one is waited for before it is given up on (KYN_RUNNER_GRACE_MS).
    std::chrono::milliseconds grace_period = kDefaultGracePeriod;
};
void set_runner_settings(const RunnerSettings& settings);
[[nodiscard]] RunnerSettings runner_settings();

// What to start: a program by absolute path (never searched for in PATH), its arguments
// (argument 0 first) and its whole environment. It gets the harness's working directory and
// standard input and error, and its standard output as the settings say; the broken-pipe signal
// at its default action and no signal blocked, whatever the harness or the calling thread set.
struct RunnerLaunch {
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};

// A runner on the record of live runners, from its start until its end has been reported. Its
// owner (the thread that started it) is the only one that waits for it; anyone may ask it to end.
class Runner {
public:
    // Starts a runner. A runner is either on the record before the harness begins to end, or
    // never started: once end_live_children has been called this yields ECANCELED. The system's
    // error when the program cannot be started (ENOENT, EACCES, ...). Waits for the guard to say
    // that the runner started, at most kAnswerBound.
    [[nodiscard]] static IoOr<Runner> start(const RunnerLaunch& launch);

    Runner(Runner&& other) noexcept;
    Runner& operator=(Runner&&) = delete;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    // A runner whose end was not collected (its owner gave up on an error) is ended first,
    // within the bound stop() keeps.
    ~Runner();

    // Blocks until the runner ends, or the job's clock (time the job spends stopped does not
    // count) reaches `deadline` (none: no deadline). Its wait status when it ended, once what it
    // left behind has been ended too; none when the deadline passed first.
    [[nodiscard]] IoOr<std::optional<int>> wait(std::optional<JobClock::time_point> deadline);

    // Asks the runner to end (SIGTERM and SIGCONT, SIGKILL after the grace period, with
    // everything it started) and yields its wait status; none when not even SIGKILL ended it
    // within a further grace period (a process stuck in the kernel), in which case it is left.
    [[nodiscard]] IoOr<std::optional<int>> stop();

    [[nodiscard]] pid_t pid() const { return pid_; }

    // How long the harness waits for a keeper or a guard to answer before it gives up.
    static constexpr std::chrono::seconds kAnswerBound{10};

private:
    Runner(int line, pid_t pid) : line_(line), pid_(pid) {}
    // Reads the guard's last report, waiting until `deadline`; none when it passed first.
    [[nodiscard]] IoOr<std::optional<int>> collect(std::chrono::steady_clock::time_point deadline);
    // Takes the runner off the record and lets go of its line.
    void forget();

    int line_ = -1;  // -1 once its end was collected
    pid_t pid_ = -1;
    bool end_asked_ = false;
};

// For every early end of the process (fail-fast, an I/O error, a failure that ends the process,
// a stop signal, stop_harness, a test's exit()) and the end of every run: asks every runner to
// end and waits until their owners have collected their ends, bounded by twice the grace period
// and a little more; then ends the same way everything else below the harness (what tests
// started and left) and reaps it. From then on no runner starts. Safe to call from any thread,
// more than once and from several threads at once; not from a signal handler.
void end_live_children();

// The same for a signal handler (a crash): asks every runner to end and waits, bounded as above,
// until their guards have reported. Nothing else is ended: the process is about to die.
// Async-signal-safe.
void end_live_children_from_signal_handler() noexcept;

// In a process forked from the harness: lets go of the lines and the keeper's socket, so that
// the copies do not keep the harness's runners alive once the harness is gone. The forked
// process starts runners of its own, if it starts any. Async-signal-safe.
void forget_runners_in_forked_child() noexcept;

}  // namespace harness
