// The process ending early: a stop signal, a failure that ends the whole process, a test that
// ends it with exit() or by crashing. Whatever ends it first claims the end; from then on the run
// reports nothing more (no result, no log line, no summary), since what follows (a runner killed
// on the way out, a test refused a start) did not happen in the run as such.
#pragma once

namespace harness {

enum class EarlyEnd {
    None,
    StopSignal,      // SIGINT, SIGTERM or SIGHUP
    ProcessFailure,  // a failure that ends the whole process (std::terminate), or the harness
                     // stopping itself on the way out
    TestExit,        // a test called exit() or quick_exit()
    Crash,           // a fatal signal in a test: SIGSEGV, SIGABRT, ...
};

// Claims the end for `why`; true for the first claim, false when the process is already ending.
// Async-signal-safe.
bool claim_early_end(EarlyEnd why) noexcept;

// Why the process is ending early; None while it is not. Async-signal-safe.
[[nodiscard]] EarlyEnd early_end() noexcept;

// For a thread that must not go on once the process is ending (the run loop's reporting, a
// second thread that asks to end it): sleeps until the thread that claimed the end has ended the
// process, which it does within its bounded clean-up.
[[noreturn]] void wait_for_early_end();

// For a process forked from the harness (a test's helper): it takes no part in the harness's end.
void forget_early_end() noexcept;

// The harness's signal handlers are inherited by a process that a test forks, and may run there
// before that process has put the default actions back (a signal that comes at once). There they
// must act as the default actions would, and never on the harness's runners: they ask this
// first. The process is noted by whatever installs a handler or starts a run. Async-signal-safe.
void note_harness_process() noexcept;
[[nodiscard]] bool in_harness_process() noexcept;

}  // namespace harness
