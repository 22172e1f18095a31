// The signals that ask the whole harness to stop: SIGINT (a terminal's interrupt), SIGTERM and
// SIGHUP. A stop is not a result: the first one claims the process's early end
// (harness/process/early_end.hpp), so the run reports nothing more from that moment; the runners
// are ended (end_live_children: a runner must not keep the card, nor print after the harness is
// gone), and the harness ends by the same signal, with its default action, so that whoever sent
// it sees the process end by it.
#pragma once

namespace harness {

// Called once at process start-up, before any other thread exists. The handler only claims the
// end and wakes a thread of its own, which does the work no signal handler may do. A signal that
// was ignored when the process started stays ignored, as under nohup or in a shell's background
// job.
void install_stop_signal_handling();

// Whether the harness is stopping: a stop signal claimed the end, or one has been sent to the
// process and not yet handled (a group's Ctrl-C reaches a runner and the harness at once, and the
// runner's end may be seen before the harness's handler has run). Async-signal-safe.
[[nodiscard]] bool stopping() noexcept;

// Once a stop signal has claimed the end, the process ends by it, even when another thread was
// about to end it otherwise (a run that ended as its last runner was killed): exit_process and
// the exit handlers call this. Returns only when no stop signal claimed the end.
void end_by_stop_signal_if_any();

// In a process forked from the harness: the stop signals have the actions the harness found.
void restore_stop_signals_in_forked_child() noexcept;

}  // namespace harness
