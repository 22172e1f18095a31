// Which process is the harness, and how it ends at once. A process forked from it without exec (a
// test's helper) inherits the harness's memory, its handlers and its records included, but it is a
// plain process: whatever the harness keeps for its own life (its runners, its early end, its
// stopped clock) is the harness's alone, and inert anywhere else. Every unit of this layer asks
// here.
#pragma once

#include <sys/types.h>

namespace harness {

// Notes the calling process as the harness. Called at start-up by whatever installs a handler or
// starts a run, before any test thread exists; calling it again changes nothing.
void note_harness_process() noexcept;

// Whether the calling process is the harness (false before it was noted, and in a process forked
// from it). Async-signal-safe.
[[nodiscard]] bool in_harness_process() noexcept;

// The calling thread's id, as the system knows it. Async-signal-safe.
[[nodiscard]] pid_t current_thread_id() noexcept;

// Ends the process at once with `status`, through the C library's own _exit (not the harness's
// interposed one, harness/process/interposed.hpp), or a sanitizer's in between: nothing is
// flushed, nothing more is ended. Async-signal-safe once it has been called before.
[[noreturn]] void exit_immediately(int status) noexcept;

}  // namespace harness
