#include "harness/core/job_control.hpp"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace harness {
namespace {

// Nanoseconds on the monotonic clock (steady_clock's own), read in a way that is safe in a
// signal handler.
std::int64_t monotonic_ns() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// When the job was asked to stop (0: it runs), and how long all its earlier stops lasted.
std::atomic<std::int64_t> stopped_since{0};
std::atomic<std::int64_t> stopped_for{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "signal handlers set them");

extern "C" void on_terminal_stop(int /*signal_number*/) {
    const int saved_errno = errno;
    const std::int64_t since = monotonic_ns();
    stopped_since.store(since);
    // Stop as the default action would, inside the handler: this thread goes on from raise()
    // only once the job has been continued.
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
    // The stop lasted until now. (In a process group that the system deems orphaned the stop
    // is discarded and this is a moment.) The total grows before the clock starts again, so a
    // reader in between sees the clock lag, never jump.
    stopped_for.fetch_add(monotonic_ns() - since);
    stopped_since.store(0);
    errno = saved_errno;
}

}  // namespace

JobClock::time_point JobClock::now() noexcept {
    const std::int64_t since = stopped_since.load();
    const std::int64_t total = stopped_for.load();
    const std::int64_t at = since != 0 ? since : monotonic_ns();
    return time_point(duration(at - total));
}

void install_job_control() {
    struct sigaction previous {};
    if (::sigaction(SIGTSTP, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_terminal_stop;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
}

}  // namespace harness
