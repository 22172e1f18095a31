#include "harness/process/early_end.hpp"

#include <unistd.h>

#include <atomic>

namespace harness {
namespace {

std::atomic<EarlyEnd> claimed{EarlyEnd::None};
static_assert(std::atomic<EarlyEnd>::is_always_lock_free, "signal handlers claim the end");

// The harness's own process: 0 until a handler is installed.
std::atomic<pid_t> harness_process{0};

}  // namespace

bool claim_early_end(EarlyEnd why) noexcept {
    EarlyEnd none = EarlyEnd::None;
    return claimed.compare_exchange_strong(none, why);
}

EarlyEnd early_end() noexcept {
    return claimed.load();
}

void wait_for_early_end() {
    // pause() returns after each caught signal; the process ends while this thread sleeps.
    while (true) ::pause();
}

void forget_early_end() noexcept {
    claimed.store(EarlyEnd::None);
}

void note_harness_process() noexcept {
    harness_process.store(::getpid());
}

bool in_harness_process() noexcept {
    return harness_process.load() == ::getpid();
}

}  // namespace harness
