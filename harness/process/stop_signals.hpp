// The signals that ask the whole harness to stop: SIGINT (a terminal's interrupt), SIGTERM and
// SIGHUP. The harness first ends its live children (end_live_children: a runner must not keep
// the card, nor print after the harness is gone), then ends by the same signal, with its default
// action, so that whoever sent it sees the process end by it.
#pragma once

namespace harness {

// Called once at process start-up, before any other thread exists. The handler only claims the
// process's early end (harness/process/early_end.hpp: the run reports nothing more) and wakes a
// thread of its own, which does the work no signal handler may do. A signal that was ignored when
// the process started stays ignored, as under nohup or in a shell's background job.
void install_stop_signal_handling();

// Once a stop signal has arrived, the process ends by it, even when another thread was about to
// end it otherwise (a run that ended as its last runner was killed): exit_process and the exit
// handlers call this, after ending the live children. Returns only when no stop signal arrived.
void end_by_stop_signal_if_any();

}  // namespace harness
