#include "harness/process/early_end.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "harness/process/own_process.hpp"

namespace harness {
namespace {

// Why and by which thread, in one word, so that a reader never sees the one without the other:
// the reason in the high half, the claimer's thread id in the low half.
std::atomic<std::uint64_t> claimed{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "signal handlers claim the end");

constexpr std::uint64_t pack(EarlyEnd why, pid_t thread) {
    return (static_cast<std::uint64_t>(why) << 32U) | static_cast<std::uint32_t>(thread);
}

}  // namespace

bool claim_early_end(EarlyEnd why, pid_t thread) noexcept {
    std::uint64_t none = 0;
    return claimed.compare_exchange_strong(none, pack(why, thread));
}

EarlyEnd early_end() noexcept {
    return static_cast<EarlyEnd>(claimed.load() >> 32U);
}

bool early_end_is_mine() noexcept {
    const std::uint64_t claim = claimed.load();
    return claim != 0 && static_cast<pid_t>(claim & 0xFFFF'FFFFU) == current_thread_id();
}

bool may_still_write() noexcept {
    const std::uint64_t claim = claimed.load();
    return claim == 0 || static_cast<pid_t>(claim & 0xFFFF'FFFFU) == current_thread_id();
}

void wait_for_early_end() noexcept {
    // pause() returns after each caught signal; the process ends while this thread sleeps.
    while (true) ::pause();
}

void forget_early_end() noexcept {
    claimed.store(0);
}

}  // namespace harness
