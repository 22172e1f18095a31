// How the harness process ends: its two exit statuses, the exit that flushes first, and what
// becomes of a test that ends the process itself while a run is in progress.
#pragma once

namespace harness {

// Help shown, tests listed, or a run without failures.
inline constexpr int kExitSuccess = 0;
// An option error, an I/O error, a failed run, or the harness stopping itself.
inline constexpr int kExitFailure = 101;

// Ends the process with `status` after ending the runners still running (end_live_children) and
// flushing standard output; by the stop signal instead when one has arrived. Threads that are
// still running (abandoned by fail-fast) are not waited for and no static destructors run.
[[noreturn]] void exit_process(int status);

// Called by the entry when a run starts and when it has ended. While a run is in progress, code
// that ends the process with exit() or quick_exit() (a test, a library it calls) claims the
// process's early end (nothing more is reported), says on standard error which test ended the
// process and how, ends the runners, and then ends it as asked, but never with status 0: that
// becomes 101, as the run did not finish. A process forked from the harness ends as it asks.
void set_run_in_progress(bool in_progress);

}  // namespace harness
