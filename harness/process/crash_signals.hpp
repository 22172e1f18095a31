// A test that crashes (a failed assert's abort(), SIGSEGV, SIGBUS, SIGFPE, SIGILL) ends the whole
// process; the runners of other tests must not go on holding their cards after it.
#pragma once

namespace harness {

// Called once at process start-up. A fatal signal (those above, SIGQUIT from the terminal's quit
// key, which no longer reaches the runners in their own sessions, and SIGSYS, SIGXCPU, SIGXFSZ)
// first claims the process's early end and says on standard error which test it ended, then
// ends the runners' groups (SIGTERM, the grace period, SIGKILL), and then takes its usual course
// under the action it had before (the default one, or a sanitizer's report). Only what is safe
// in a signal handler is done: the crashing test's captured output is not written, as the crash
// may have left its buffer half-written.
void install_crash_handling();

}  // namespace harness
