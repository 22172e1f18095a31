#include "harness/process/job_control.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "harness/process/child_processes.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/job_clock.hpp"

namespace harness {
namespace {

// The actions the harness replaced, given back to a process forked from it.
struct sigaction replaced_tstp {};
struct sigaction replaced_cont {};
bool installed = false;

// Stops as the default action would, inside the handler: this thread goes on from raise() only
// once the process has been continued, and the handler is back in place then.
void stop_as_by_default() {
    struct sigaction ours {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGTSTP, &fallback, &ours);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGTSTP);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

extern "C" void on_terminal_stop(int /*signal_number*/) {
    const int saved_errno = errno;
    if (!in_harness_process()) {
        // A test's fork, before it put the default action back: it stops, as it would have.
        stop_as_by_default();
        errno = saved_errno;
        return;
    }
    note_job_stopping();
    signal_live_children(SIGSTOP);
    stop_as_by_default();
    // In a process group that the system deems orphaned the stop was discarded and this is a
    // moment; either way the job runs again now.
    note_job_running();
    signal_live_children(SIGCONT);
    errno = saved_errno;
}

extern "C" void on_continue(int /*signal_number*/) {
    const int saved_errno = errno;
    if (in_harness_process()) signal_live_children(SIGCONT);
    errno = saved_errno;
}

// A process forked from the harness (a test's helper) is a plain process: default actions.
extern "C" void restore_job_control_in_forked_child() {
    ::sigaction(SIGTSTP, &replaced_tstp, nullptr);
    ::sigaction(SIGCONT, &replaced_cont, nullptr);
    forget_job_stop();
}

}  // namespace

void install_job_control() {
    if (installed) return;
    note_harness_process();
    struct sigaction previous {};
    if (::sigaction(SIGTSTP, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    installed = true;
    ::pthread_atfork(nullptr, nullptr, restore_job_control_in_forked_child);
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_terminal_stop;
    ::sigaction(SIGTSTP, &action, &replaced_tstp);
    action.sa_handler = on_continue;
    ::sigaction(SIGCONT, &action, &replaced_cont);
}

}  // namespace harness
