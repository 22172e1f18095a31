// How the harness process ends: its two exit statuses, the exit that flushes first, and what
// becomes of a test that ends the process itself while a run is in progress.
#pragma once

#include <string>

#include "harness/core/failure_value.hpp"

namespace harness {

// Help shown, tests listed, or a run without failures.
inline constexpr int kExitSuccess = 0;
// An option error, an I/O error, a failed run, or the harness stopping itself.
inline constexpr int kExitFailure = 101;

// Ends the process with `status` after ending the runners still running (end_live_children) and
// flushing standard output; by the stop signal instead when one claimed the end. Threads that are
// still running (abandoned by fail-fast) are not waited for and no static destructors run.
[[noreturn]] void exit_process(int status);

// Called once at start-up: a failure nobody caught (std::terminate) claims the process's end and
// writes its report (unless a failed check wrote it already); on the main thread the process then
// exits with 101, on any other thread it aborts. Either way the runners end first.
void install_uncaught_failure_ending();

// In a process forked from the harness: std::terminate does what the C++ library does.
void restore_uncaught_failure_ending_in_forked_child() noexcept;

// Called by the entry when a run starts and when it has ended.
void set_run_in_progress(bool in_progress);

// What every way a test can end the process (harness/process/interposed.hpp) does first, while a
// run is in progress: claims the process's early end (nothing more is reported), says on standard
// error which test ended the process and how (`how`: "exit", "_exit", "err", ...), ends the
// runners, and leaves the process to end as asked, but never with a status the system would read
// as 0: `status` becomes 101 then, as the run did not finish. When the end was claimed before (a
// stop signal, another test's exit), waits for that end instead. Outside a run, and in a process
// forked from the harness, does nothing.
void end_run_by_request(const char* how, int& status);

// Stops the harness: writes the report naming the thread to the process's standard error and
// exits with kExitFailure (101), after ending the runners. For harness faults such as an invalid
// environment setting. Once the process's end has been claimed otherwise, that end decides.
[[noreturn]] void stop_harness(const std::string& message,
                               SourceLocation where = SourceLocation::current());

}  // namespace harness
