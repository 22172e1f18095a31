#include "harness/process/job_control.hpp"

#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "harness/process/job_clock.hpp"
#include "harness/process/own_process.hpp"

namespace harness {
namespace {

// The action the harness replaced, given back to a process forked from it.
struct sigaction replaced_tstp {};
bool installed = false;

// Stops as the default action would, inside the handler: this thread goes on from raise() only
// once the process has been continued, and the handler is back in place then. In a process group
// that the system deems orphaned the stop is discarded, as it would be by default.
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
    const bool ours = in_harness_process();
    if (ours) note_job_stopping();
    stop_as_by_default();
    if (ours) note_job_running();
    errno = saved_errno;
}

}  // namespace

void install_job_control() {
    if (installed) return;
    note_harness_process();
    struct sigaction previous {};
    if (::sigaction(SIGTSTP, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    installed = true;
    struct sigaction action {};
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_terminal_stop;
    ::sigaction(SIGTSTP, &action, &replaced_tstp);
}

void restore_job_control_in_forked_child() noexcept {
    if (installed) ::sigaction(SIGTSTP, &replaced_tstp, nullptr);
    forget_job_stop();
}

}  // namespace harness
