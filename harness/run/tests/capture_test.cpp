/*
 * Checks where stream output goes while a test runs, and what is still written when a failure ends
 * the process. A thread inside a TestThreadScope writes into its TestContext, other output goes to
 * the descriptor, and FdRedirect points that descriptor at a file so that both sides can be
 * compared. The terminate handler is shared by the whole process, so a test that installs the
 * failure hook also removes it. Process death has to be watched from outside, so the last test
 * starts this same binary again with a filter and an environment variable that enable the child
 * test.
 */
#include "harness/process/capture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/core/testing/test_cases.hpp"
#include "harness/process/testing/capture_hooks.hpp"
#include "harness/run/testing/one_test.hpp"
#include "harness/run/worker.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fd_capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

class Capture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::install_capture_hooks();
        // Output routing stays installed, but the terminate handler is put back so that each test
        // begins with the usual one.
        remove_failure_hook();
    }
};

TEST_F(Capture, RoutingIsPerThreadAndOtherwiseGoesStraightToTheDescriptor) {
    const test_support::TempDir dir("capture-routing");
    const std::string path = dir.file("stdout");
    auto routed = std::make_shared<TestCase>();
    routed->name = "routing";
    // The context is given up through release() at the end, so its output has to be taken before
    // that.
    auto* test = new TestContext(true, routed);
    {
        const test_support::FdRedirect redirect(STDOUT_FILENO, path, O_WRONLY | O_CREAT | O_TRUNC);
        std::cout << "direct 1\n";
        // A thread that was already running before this thread joined the test is not affected.
        std::latch test_began(1);
        // Without the latch this thread could print before the scope below begins, and its line
        // would prove nothing about threads that were already running.
        std::thread other([&test_began] {
            test_began.wait();
            std::cout << "direct 6\n";
        });
        {
            const TestThreadScope scope(*test);
            std::cout << "captured 2\n";
            std::cerr << "captured 3\n";
            std::clog << "captured 4\n";
            // A thread started while this thread runs the test belongs to it.
            std::thread([] { std::cout << "captured 5\n"; }).join();
            test_began.count_down();
            // Joining inside the scope makes the line appear while the test is still current, and
            // before "direct 7".
            other.join();
        }
        // The flush pushes the bytes out while the descriptor still points at the file.
        std::cout << "direct 7" << std::flush;
    }
    EXPECT_EQ(test->take_output(), "captured 2\ncaptured 3\ncaptured 4\ncaptured 5\n");
    EXPECT_EQ(test_support::read_file(path), "direct 1\ndirect 6\ndirect 7");
    test->release();
}

TEST_F(Capture, AFailedWriteMarksTheStreamBad) {
    // Starts from a good stream, so that the bad state below can only come from this write.
    std::cout.clear();
    {
        // Writes to /dev/full fail with a no-space error, and the flush brings that error out
        // before the check.
        const test_support::FdRedirect redirect(STDOUT_FILENO, "/dev/full", O_WRONLY);
        std::cout << "lost" << std::flush;
        EXPECT_TRUE(std::cout.bad());
    }
    // The error state is sticky and would make later output from this process vanish.
    std::cout.clear();
}

TEST_F(Capture, RemovingTheFailureHookRestoresThePreviousHandler) {
    const std::terminate_handler before = std::get_terminate();
    testing::install_capture_hooks();
    EXPECT_NE(std::get_terminate(), before);
    testing::install_capture_hooks();  // a second installation changes nothing
    // One removal undoes both installations. Had the second one saved the hook itself as the
    // previous handler, this would put the hook back.
    remove_failure_hook();
    EXPECT_EQ(std::get_terminate(), before);
}

constexpr const char* kChildVariable = "KYN_CAPTURE_TERMINATE_CHILD";

// Only does something when started by the test below, in a process of its own.
TEST(CaptureTerminateChild, ThreadStartedByATestEndsTheProcess) {
    if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "runs only as a child process";
    // Stands in for the process's usual failure reporting, which the hook performs last.
    std::set_terminate([] {
        const char report[] = "usual failure reporting\n";
        // Writes to the descriptor directly, past the routed streams; the - 1 leaves out the
        // terminating zero byte.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, report, sizeof report - 1);
        std::abort();
    });
    // Has to come after set_terminate, because the hook hands over to the handler it finds at
    // installation.
    testing::install_capture_hooks();
    testing::OneTest test(testing::plain_test("terminating_test", [] {
        std::cout << "captured before the end\n";
        std::thread([] {
            std::cerr << "child line\n";
            std::terminate();  // not a failure of the thread alone: it ends the process
        }).join();
        return TestResult::ok();
    }));
    (void)test.start();
    (void)test.receive();
    std::_Exit(0);  // not reached: the thread's failure ends the process
}

TEST_F(Capture, FailureEndingTheProcessWritesTheCapturedBytesThenTheReport) {
    // Both streams go to one file, so the file shows which came first.
    const test_support::TempDir dir("capture-terminate");
    const std::string path = dir.file("output");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so stdout is open on the file before stderr is
    // duplicated from it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=CaptureTerminateChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    ::setenv(kChildVariable, "1", 1);
    pid_t child = 0;
    // The child sees the marker variable through environ. It is unset before the assertions, so an
    // early return cannot leave it behind.
    const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    ::unsetenv(kChildVariable);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    const std::optional<int> status = test_support::wait_for_child(child, std::chrono::minutes(1));
    ASSERT_TRUE(status.has_value()) << "the child did not end within a minute";
    // The abort in the child's own handler gives SIGABRT; a normal exit would mean that the
    // terminate call was swallowed.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
    const std::string output = test_support::read_file(path);
    // Looks for a substring because the child's test runner prints its own lines into the same
    // file. The three lines must be adjacent and in this order.
    EXPECT_NE(output.find("captured before the end\nchild line\nusual failure reporting\n"),
              std::string::npos)
        << output;
}

}  // namespace
}  // namespace harness
