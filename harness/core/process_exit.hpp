// How the harness process ends: its two exit statuses and the exit that flushes first.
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

}  // namespace harness
