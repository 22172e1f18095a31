#include "harness/process/job_clock.hpp"

#include <atomic>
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

}  // namespace

JobClock::time_point JobClock::now() noexcept {
    const std::int64_t since = stopped_since.load();
    const std::int64_t total = stopped_for.load();
    const std::int64_t at = since != 0 ? since : monotonic_ns();
    return time_point(duration(at - total));
}

void note_job_stopping() noexcept {
    std::int64_t none = 0;
    (void)stopped_since.compare_exchange_strong(none, monotonic_ns());
}

void note_job_running() noexcept {
    const std::int64_t since = stopped_since.load();
    if (since == 0) return;
    // The total grows before the clock starts again, so a reader in between sees the clock lag,
    // never jump.
    stopped_for.fetch_add(monotonic_ns() - since);
    stopped_since.store(0);
}

void forget_job_stop() noexcept {
    stopped_since.store(0);
}

}  // namespace harness
