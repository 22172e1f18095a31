/*
 * Checks a retry loop around system calls and an owner of file descriptors. The retry tests feed
 * the loop scripted results with an errno for each, then a real pipe read, and look at the value
 * returned, the errno left behind and the number of calls made. The ownership tests open /dev/null
 * and ask the system whether each descriptor number is still open, so they see real closes and not
 * just the owner's own account.
 */
#include "harness/core/posix.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <type_traits>
#include <utility>
#include <vector>

namespace harness {
namespace {

// A call that answers from a script, one result and errno per call, and counts its calls.
struct ScriptedCall {
    struct Step {
        long result;
        int error;
    };
    std::vector<Step> steps;
    std::size_t calls = 0;

    // Once the script has run out, steps.at throws, so a loop that retries too often ends in an
    // exception instead of reading past the steps. errno is set on success too, which lets a case
    // leave a stale value there.
    long operator()() {
        const Step step = steps.at(calls++);
        errno = step.error;
        return step.result;
    }
};

TEST(RetryOnInterrupt, RepeatsOnlyWhileTheCallFailsWithEintr) {
    struct Case {
        const char* what;
        std::vector<ScriptedCall::Step> steps;
        long result;
        int error;  // errno afterwards, where the result is a failure
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {"success at once", {{7, 0}}, 7, 0, 1},
        {"success after two interruptions", {{-1, EINTR}, {-1, EINTR}, {0, 0}}, 0, 0, 3},
        {"other failure at once", {{-1, EBADF}}, -1, EBADF, 1},
        {"other failure after an interruption", {{-1, EINTR}, {-1, EAGAIN}}, -1, EAGAIN, 2},
        // Only a failure is retried: a result that is not -1 stands whatever errno holds.
        {"a result beside a stale EINTR", {{3, EINTR}}, 3, EINTR, 1},
    };
    for (const auto& c : cases) {
        ScriptedCall call{c.steps};
        // std::ref keeps the count in this object even if the callee copies its argument;
        // call.calls is read just below.
        EXPECT_EQ(retry_on_interrupt(std::ref(call)), c.result) << c.what;
        EXPECT_EQ(call.calls, c.calls) << c.what;
        if (c.result == -1) {
            EXPECT_EQ(errno, c.error) << c.what;
        }
    }
}

TEST(RetryOnInterrupt, ReturnsTheCallsOwnType) {
    static_assert(std::is_same_v<decltype(retry_on_interrupt([] { return ssize_t{0}; })), ssize_t>);
    static_assert(std::is_same_v<decltype(retry_on_interrupt([] { return 0; })), int>);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    ASSERT_EQ(::write(pipe_ends[1], "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(retry_on_interrupt([&] { return ::read(pipe_ends[0], &byte, 1); }), 1);
    EXPECT_EQ(byte, 'x');
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

// F_GETFD only reads the descriptor's flags, so asking changes nothing; it fails for a number that
// is not open.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(UniqueFd, ClosesWhenDestroyedOrGivenAnother) {
    const int first = open_null();
    {
        const UniqueFd owner(first);
        EXPECT_EQ(owner.get(), first);
        EXPECT_TRUE(owner.is_open());
        EXPECT_TRUE(is_open(first));
    }
    // This has to come before the next open_null: open takes the lowest free number, so it could
    // reuse this one and make it look open.
    EXPECT_FALSE(is_open(first));

    const int second = open_null();
    const int third = open_null();
    UniqueFd owner(second);
    owner.reset(third);
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(third));
    owner.reset();
    EXPECT_FALSE(is_open(third));
    EXPECT_FALSE(owner.is_open());
    EXPECT_EQ(owner.get(), -1);
}

TEST(UniqueFd, MovesOwnershipAndReleasesIt) {
    const int fd = open_null();
    UniqueFd from(fd);
    UniqueFd to(std::move(from));
    // The moved-from state is what is checked here.
    EXPECT_EQ(from.get(), -1);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(to.get(), fd);

    const int other = open_null();
    UniqueFd assigned(other);
    assigned = std::move(to);
    EXPECT_FALSE(is_open(other));
    EXPECT_EQ(assigned.get(), fd);
    EXPECT_TRUE(is_open(fd));

    const int released = assigned.release();
    EXPECT_EQ(released, fd);
    EXPECT_FALSE(assigned.is_open());
    EXPECT_TRUE(is_open(fd));  // released: no owner closed it
    ::close(released);

    const UniqueFd empty;
    EXPECT_FALSE(empty.is_open());
    EXPECT_EQ(empty.get(), -1);
}

}  // namespace
}  // namespace harness
