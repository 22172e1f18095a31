#include "harness/process/stop_signals.hpp"

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "harness/process/child_processes.hpp"
#include "harness/process/early_end.hpp"
#include "harness/core/posix.hpp"

namespace harness {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler wakes the watcher through a semaphore, not a pipe: sem_post is safe in a signal
// handler, and there is no descriptor for a test to close (daemon-style code closes every
// descriptor it did not open), so a stop signal can never be lost on the way.
sem_t stop_posted;

// The first stop signal to arrive; 0 before any. Set by the handler itself, so that a thread
// about to end the process sees it at once.
std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

extern "C" void on_stop_signal(int signal_number);

void restore_default_actions() {
    for (const int signal_number : kStopSignals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        if (current.sa_handler != on_stop_signal) continue;  // ignored at start: stays so
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(signal_number, &action, nullptr);
    }
}

extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    if (!in_harness_process()) {
        // A test's fork, before it put the default action back: it ends, as it would have.
        restore_default_actions();
        ::raise(signal_number);
        errno = saved_errno;
        return;
    }
    int none = 0;
    if (arrived.compare_exchange_strong(none, signal_number)) {
        // From here on the run reports nothing: what the runners do as they are ended, and the
        // tests that can no longer start, are not results.
        (void)claim_early_end(EarlyEnd::StopSignal);
        ::sem_post(&stop_posted);
    }
    errno = saved_errno;
}

[[noreturn]] void end_by(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    // Not reached: the default action of each stop signal ends the process.
    std::_Exit(128 + signal_number);
}

void watch_stop_signals() {
    if (retry_on_interrupt([] { return ::sem_wait(&stop_posted); }) != 0) {
        // The semaphore is unusable: nobody would act on a signal that is caught, so signals
        // get their default actions back (one that already arrived ends the process now).
        restore_default_actions();
        if (const int signal_number = arrived.load()) end_by(signal_number);
        return;
    }
    end_live_children();
    end_by(arrived.load());
}

// Whatever ends the process through exit() (main returning, std::exit) ends by the stop signal
// instead when one arrived.
extern "C" void end_by_stop_signal_at_exit() {
    end_by_stop_signal_if_any();
}

// A process forked from the harness (a test's helper) is a plain process: the stop signals have
// their default actions there (a helper stopped with SIGTERM ends), and it takes no part in the
// harness's end.
extern "C" void restore_stop_signals_in_forked_child() {
    restore_default_actions();
    arrived.store(0);
    forget_early_end();
}

}  // namespace

void install_stop_signal_handling() {
    note_harness_process();
    if (::sem_init(&stop_posted, 0, 0) != 0) return;
    try {
        std::thread(watch_stop_signals).detach();
    } catch (const std::system_error&) {
        return;  // nobody would act on a caught signal: keep the default actions
    }
    std::atexit(end_by_stop_signal_at_exit);
    ::pthread_atfork(nullptr, nullptr, restore_stop_signals_in_forked_child);
    for (const int signal_number : kStopSignals) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
}

void end_by_stop_signal_if_any() {
    if (!in_harness_process()) return;
    if (const int signal_number = arrived.load()) {
        end_live_children();
        end_by(signal_number);
    }
}

}  // namespace harness
