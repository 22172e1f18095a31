// A test that crashes (a failed assert's abort(), SIGSEGV, a stack overflow, SIGBUS, SIGFPE,
// SIGILL) ends the whole process; the runners of other tests must not go on holding their cards
// after it.
#pragma once

namespace harness {

// Called once at process start-up. A fatal signal (those above, SIGQUIT from the terminal's quit
// key, and SIGSYS, SIGXCPU, SIGXFSZ, which the kernel sends for a seccomp filter and the CPU and
// file size limits) first claims the process's early end and says on standard error which test it
// ended, then ends the runners (SIGTERM, the grace period, SIGKILL), and then takes its usual
// course at once under the action it had before (the default one, or a sanitizer's report): a
// fault happens again as its instruction runs again, any other signal is raised again. When the
// end was claimed otherwise before (a stop signal, a test's exit), that end decides: the crashing
// thread waits for it, silent. Only what is safe in a signal handler is done: the crashing test's
// captured output is not written, as the crash may have left its buffer half-written.
void install_crash_handling();

// In a process forked from the harness: the fatal signals have the actions the harness found.
void restore_crash_handling_in_forked_child() noexcept;

}  // namespace harness
