// How the harness process ends: its two exit statuses and the exit that flushes first.
#pragma once

namespace harness {

// Help shown, tests listed, or a run without failures.
inline constexpr int kExitSuccess = 0;
// An option error, an I/O error, a failed run, or the harness stopping itself.
inline constexpr int kExitFailure = 101;

// Ends the process with `status` after flushing standard output. Threads that are still running
// (abandoned by fail-fast) are not waited for and no static destructors run.
[[noreturn]] void exit_process(int status);

}  // namespace harness
