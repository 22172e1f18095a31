// The early-end claim: the first claim wins, in the name of the thread it names, and only that
// thread may still write.
#include "harness/process/early_end.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace harness {
namespace {

// Claims are for good, so each case runs in a child process of the test.
[[noreturn]] void claim_then_check() {
    bool held = early_end() == EarlyEnd::None && may_still_write() && !early_end_is_mine();
    held = held && claim_early_end(EarlyEnd::TestExit);
    held = held && early_end() == EarlyEnd::TestExit && early_end_is_mine() && may_still_write();
    // A second claim, of any kind and from anywhere, changes nothing.
    held = held && !claim_early_end(EarlyEnd::StopSignal);
    std::thread([&held] {
        held = held && !claim_early_end(EarlyEnd::Crash) && !early_end_is_mine() &&
               !may_still_write() && early_end() == EarlyEnd::TestExit;
    }).join();
    held = held && early_end() == EarlyEnd::TestExit && early_end_is_mine();
    // A process forked from the harness forgets it.
    forget_early_end();
    held = held && early_end() == EarlyEnd::None && may_still_write();
    std::_Exit(held ? 0 : 1);
}

TEST(EarlyEndClaim, TheFirstClaimWinsAndOnlyItsThreadWrites) {
    EXPECT_EXIT(claim_then_check(), ::testing::ExitedWithCode(0), "");
}

// A signal handler claims in the name of the thread that will end the process, which is then
// the claimer, not the thread the handler ran on.
[[noreturn]] void claim_for_another_thread() {
    pid_t other = 0;
    std::thread([&other] { other = current_thread_id(); }).join();
    bool held = claim_early_end(EarlyEnd::StopSignal, other);
    held = held && !early_end_is_mine() && !may_still_write();
    std::_Exit(held ? 0 : 1);
}

TEST(EarlyEndClaim, AClaimMayNameAnotherThread) {
    EXPECT_EXIT(claim_for_another_thread(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace harness
