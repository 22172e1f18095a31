#include "harness/process/stop_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "harness/core/posix.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/own_process.hpp"
#include "harness/process/runners.hpp"

namespace harness {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler wakes the watcher through a semaphore, not a pipe: sem_post is safe in a signal
// handler, and there is no descriptor for a test to close (daemon-style code closes every
// descriptor it did not open), so a stop signal can never be lost on the way.
sem_t stop_posted;

// The stop signal that claimed the end; 0 before any. Set right after the claim, by the handler.
std::atomic<int> arrived{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler sets it");
// The watcher's thread, which ends the process after a stop: the claim is made in its name,
// whichever thread the handler happens to run on (a test's, which must then not take itself for
// the claimer).
std::atomic<pid_t> watcher{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads it");

// The actions the harness replaced, given back in a process forked from it.
struct sigaction replaced[3] = {};
bool installed = false;

extern "C" void on_stop_signal(int signal_number);

void restore_actions() noexcept {
    for (std::size_t i = 0; i < 3; ++i) {
        struct sigaction current {};
        if (::sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
        if (current.sa_handler != on_stop_signal) continue;  // ignored at start: stays so
        ::sigaction(kStopSignals[i], &replaced[i], nullptr);
    }
}

extern "C" void on_stop_signal(int signal_number) {
    const int saved_errno = errno;
    if (!in_harness_process()) {
        // A test's fork, before the forked-child rule put the actions back: it ends, as it
        // would have.
        restore_actions();
        ::raise(signal_number);
        errno = saved_errno;
        return;
    }
    // A second stop signal changes nothing, and an end claimed otherwise (a crash, a test's
    // exit) decides how the process ends.
    if (claim_early_end(EarlyEnd::StopSignal, watcher.load())) {
        arrived.store(signal_number);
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
    exit_immediately(128 + signal_number);
}

// The signal that claimed the end, waiting out the moment between the claim and its store.
int claiming_signal() {
    int signal_number = 0;
    while ((signal_number = arrived.load()) == 0) ::sched_yield();
    return signal_number;
}

void watch_stop_signals() {
    watcher.store(current_thread_id());
    if (retry_on_interrupt([] { return ::sem_wait(&stop_posted); }) != 0) {
        // The semaphore is unusable: nobody would act on a signal that is caught, so signals get
        // their actions back (one that already arrived ends the process now).
        restore_actions();
        if (early_end() == EarlyEnd::StopSignal) end_by(claiming_signal());
        return;
    }
    end_live_children();
    end_by(claiming_signal());
}

// Whatever ends the process through exit() (main returning, std::exit) ends by the stop signal
// instead when one claimed the end.
extern "C" void end_by_stop_signal_at_exit() {
    end_by_stop_signal_if_any();
}

// The hexadecimal mask of a "ShdPnd:" or "SigPnd:" line of /proc/self/status.
std::uint64_t pending_mask(std::string_view status, std::string_view key) {
    const std::size_t at = status.find(key);
    if (at == std::string_view::npos) return 0;
    std::uint64_t mask = 0;
    for (std::size_t i = at + key.size(); i < status.size(); ++i) {
        const char c = status[i];
        if (c == '\t' || c == ' ') continue;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) break;
        mask = (mask << 4U) | static_cast<std::uint64_t>(digit);
    }
    return mask;
}

}  // namespace

void install_stop_signal_handling() {
    if (installed) return;
    installed = true;
    note_harness_process();
    if (::sem_init(&stop_posted, 0, 0) != 0) return;
    try {
        std::thread(watch_stop_signals).detach();
    } catch (const std::system_error&) {
        return;  // nobody would act on a caught signal: keep the default actions
    }
    std::atexit(end_by_stop_signal_at_exit);
    for (std::size_t i = 0; i < 3; ++i) {
        if (::sigaction(kStopSignals[i], nullptr, &replaced[i]) != 0) continue;
        if (replaced[i].sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(kStopSignals[i], &action, nullptr);
    }
}

bool stopping() noexcept {
    if (early_end() == EarlyEnd::StopSignal) return true;
    // Sent, not yet handled: pending for the process (ShdPnd) or for this thread (SigPnd).
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char bytes[4096];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view status(bytes, got);
    const std::uint64_t pending = pending_mask(status, "ShdPnd:") | pending_mask(status, "SigPnd:");
    for (const int signal_number : kStopSignals) {
        struct sigaction current {};
        const bool caught = ::sigaction(signal_number, nullptr, &current) == 0 &&
                            current.sa_handler == on_stop_signal;
        if (caught && (pending & (std::uint64_t{1} << (signal_number - 1))) != 0) return true;
    }
    return false;
}

void end_by_stop_signal_if_any() {
    if (!in_harness_process() || early_end() != EarlyEnd::StopSignal) return;
    end_live_children();
    end_by(claiming_signal());
}

void restore_stop_signals_in_forked_child() noexcept {
    restore_actions();
    arrived.store(0);
}

}  // namespace harness
