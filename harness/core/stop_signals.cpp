#include "harness/core/stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "harness/core/child_processes.hpp"

namespace harness {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end is non-blocking, so the handler never waits; a byte lost to a full pipe is a
// signal that follows many others still unread, and one is enough to stop.
int stop_pipe[2] = {-1, -1};

// The first stop signal to arrive; 0 before any. Set by the handler itself, so that a thread
// about to end the process sees it at once.
std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");

extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    int none = 0;
    arrived.compare_exchange_strong(none, signal_number);
    const auto byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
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
    unsigned char byte = 0;
    while (true) {
        const ssize_t got = ::read(stop_pipe[0], &byte, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing can arrive any more
    }
    end_live_children();
    end_by(arrived.load());
}

// Whatever ends the process through exit() (main returning, std::exit) ends by the stop signal
// instead when one arrived.
extern "C" void end_by_stop_signal_at_exit() {
    end_by_stop_signal_if_any();
}

}  // namespace

void install_stop_signal_handling() {
    if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(stop_pipe[1], F_SETFL, ::fcntl(stop_pipe[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread(watch_stop_signals).detach();
    } catch (const std::system_error&) {
        return;  // nobody would act on a caught signal: keep the default actions
    }
    std::atexit(end_by_stop_signal_at_exit);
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
    if (const int signal_number = arrived.load()) {
        end_live_children();
        end_by(signal_number);
    }
}

}  // namespace harness
