// The process ending early: a stop signal, a failure that ends the whole process, a test that
// ends it with exit() (or _exit(), err(), ...) or by crashing. Whatever ends it first claims the
// end, and from then on it alone decides how the process ends, and it alone writes: the run
// reports nothing more (no result, no log line, no summary), a test's report or print is dropped,
// and a second thread that would end the process otherwise (a test aborting because its runner
// was killed) waits for the claimer instead.
#pragma once

#include <sys/types.h>

#include "harness/process/own_process.hpp"

namespace harness {

enum class EarlyEnd {
    None,
    StopSignal,      // SIGINT, SIGTERM or SIGHUP
    ProcessFailure,  // a failure that ends the whole process (std::terminate), or the harness
                     // stopping itself on the way out
    TestExit,        // a test called exit(), _exit(), quick_exit(), err() or the like
    Crash,           // a fatal signal: SIGSEGV, SIGABRT, ...
};

// Claims the end for `why` on behalf of `thread`, the thread that will end the process (the
// calling one, unless a signal handler claims for a thread of its own); true for the first
// claim, false when the process is already ending. Async-signal-safe.
bool claim_early_end(EarlyEnd why, pid_t thread = current_thread_id()) noexcept;

// Why the process is ending early; None while it is not. Async-signal-safe.
[[nodiscard]] EarlyEnd early_end() noexcept;

// Whether the calling thread made the claim. Async-signal-safe.
[[nodiscard]] bool early_end_is_mine() noexcept;

// Whether the calling thread may still write to the console: nothing is claimed, or it made the
// claim. Async-signal-safe.
[[nodiscard]] bool may_still_write() noexcept;

// For a thread that must not go on once the process is ending (the run loop's reporting, a second
// thread that would end the process): sleeps until the claimer has ended the process, which it
// does within its bounded clean-up. Async-signal-safe, for a crash handler that defers.
[[noreturn]] void wait_for_early_end() noexcept;

// For a process forked from the harness: it takes no part in the harness's end.
void forget_early_end() noexcept;

}  // namespace harness
