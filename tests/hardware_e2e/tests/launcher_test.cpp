/*
 * Starts small programs through LaunchDescription and compares what they saw with the state of the
 * launching process. The probe writes its arguments, directory, signal state and environment to
 * the path in KYN_PROBE_OUT, so that variable has to be in the environment before the launch, and
 * the report is read after launch_and_wait returns. The remaining tests cover launches that fail,
 * scripts, and a wait disturbed by signals. A launch yields either an ExitStatus or an IoError,
 * and the tests check which of the two came back.
 */
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/hardware_e2e/launcher.hpp"
#include "tests/hardware_e2e/tests/test_support.hpp"
#include "tests/support/fd_capture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

using test_support::ScopedEnv;
using test_support::TempDir;
using ::testing::ElementsAre;

// Strict less-than between neighbours proves order and uniqueness at once, as equal names fail it.
// The search for the equals sign starts at index 1 because a name may itself begin with one:
// "=odd=x" has the name "=odd". An entry without the sign counts as a name in full.
bool sorted_with_unique_names(const std::vector<std::string>& block) {
    for (std::size_t i = 1; i < block.size(); ++i) {
        const std::string previous = block[i - 1].substr(0, block[i - 1].find('=', 1));
        const std::string current = block[i].substr(0, block[i].find('=', 1));
        if (!(previous < current)) return false;
    }
    return true;
}

// Gives the raw wait status, not the decoded exit code, so a program that exits with 7 yields 7 <<
// 8, or 1792. A launch error yields -1.
int exit_code_of(const IoOr<ExitStatus>& result) {
    const auto* status = std::get_if<ExitStatus>(&result);
    return status != nullptr ? status->wait_status() : -1;
}

// Ignores SIGPIPE and blocks SIGUSR1 on the calling thread, as a suite's test thread may.
class HostileSignalState {
public:
    HostileSignalState() {
        old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
    }
    // The mask belongs to one thread and the SIGPIPE action to the whole process, so the object
    // must be destroyed on the thread that created it.
    ~HostileSignalState() {
        pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        std::signal(SIGPIPE, old_pipe_);
    }
    // A copy would put the old signal state back a second time, possibly while the first object is
    // still meant to hold it.
    HostileSignalState(const HostileSignalState&) = delete;
    HostileSignalState& operator=(const HostileSignalState&) = delete;

private:
    void (*old_pipe_)(int) = nullptr;
    sigset_t old_mask_{};
};

TEST(Launcher, ChildGetsThePathAloneAndTheSuitesEnvironmentDirectoryAndDefaultSignals) {
    TempDir dir;
    const std::string out = dir.file("probe");
    ScopedEnv probe_out("KYN_PROBE_OUT", out);
    HostileSignalState hostile;

    const LaunchDescription launch(KYN_PROBE);
    // Taken after KYN_PROBE_OUT is set, so the snapshot includes it and can be compared with the
    // child's block entry by entry.
    const std::vector<std::string> environment = testing::current_environment();
    EXPECT_EQ(exit_code_of(launch.launch_and_wait()), 0);

    const auto report = testing::read_probe_report(out);
    EXPECT_THAT(report.argv, ElementsAre(KYN_PROBE));
    EXPECT_EQ(report.cwd, testing::current_directory());
    EXPECT_EQ(report.sigpipe, "default");
    EXPECT_EQ(report.blocked, "0");
    // Nothing added: the block is passed on exactly, in the suite's own order.
    EXPECT_EQ(report.env, environment);
}

TEST(Launcher, AddedVariablesRebuildTheBlockSortedWithEachNameOnce) {
    TempDir dir;
    const std::string out = dir.file("probe");
    ScopedEnv probe_out("KYN_PROBE_OUT", out);
    ScopedEnv tile("KYN_HOST_TEST_TILE", "7");
    ScopedEnv zz("ZZ_LAUNCHER_TEST", "kept");

    LaunchDescription launch(KYN_PROBE);
    // This name is already in the environment as 7 and is added twice here; the last value added,
    // 1471, must win.
    launch.add_env("KYN_HOST_TEST_TILE", "1");
    launch.add_env("AAA_LAUNCHER_TEST", "first");
    launch.add_env("KYN_HOST_TEST_TILE", "1471");
    EXPECT_EQ(exit_code_of(launch.launch_and_wait()), 0);

    const auto report = testing::read_probe_report(out);
    EXPECT_TRUE(sorted_with_unique_names(report.env));
    EXPECT_THAT(report.env, ::testing::Contains("KYN_HOST_TEST_TILE=1471"));
    EXPECT_THAT(report.env, ::testing::Contains("AAA_LAUNCHER_TEST=first"));
    EXPECT_THAT(report.env, ::testing::Contains("ZZ_LAUNCHER_TEST=kept"));
    EXPECT_THAT(report.env, ::testing::Contains("KYN_PROBE_OUT=" + out));
    EXPECT_EQ(
        std::count_if(report.env.begin(), report.env.end(),
                      [](const std::string& e) { return e.rfind("KYN_HOST_TEST_TILE=", 0) == 0; }),
        1);
    // Every other variable of the suite arrives too.
    EXPECT_EQ(report.env.size(), testing::current_environment().size() + 1);
}

TEST(Launcher, NamesTwiceInTheSuitesBlockPassUnchangedOrCollapseWhenRebuilt) {
    TempDir dir;
    const std::string out = dir.file("probe");
    // Holds what a plain map of names would lose: A twice, an entry with no equals sign, and a
    // name that starts with one.
    const std::vector<std::string> block = {"B=2", "A=1",       "KYN_PROBE_OUT=" + out,
                                            "A=3", "NO_EQUALS", "=odd=x"};
    {
        test_support::ScopedEnviron environment(block);
        EXPECT_EQ(exit_code_of(LaunchDescription(KYN_PROBE).launch_and_wait()), 0);
    }
    EXPECT_EQ(testing::read_probe_report(out).env, block);

    LaunchDescription launch(KYN_PROBE);
    launch.add_env("C", "4");
    // With no base block, the result is the added variables alone.
    EXPECT_THAT(launch.rebuilt_environment(nullptr), ElementsAre("C=4"));
    {
        test_support::ScopedEnviron environment(block);
        EXPECT_EQ(exit_code_of(launch.launch_and_wait()), 0);
    }
    // The later A=3 replaces A=1 and NO_EQUALS is dropped. "=odd" comes first because the equals
    // sign sorts before the capital letters.
    EXPECT_THAT(testing::read_probe_report(out).env,
                ElementsAre("=odd=x", "A=3", "B=2", "C=4", "KYN_PROBE_OUT=" + out));
}

TEST(Launcher, ErrorsAreReportedWithoutStartingAnything) {
    TempDir dir;
    test_support::write_file(dir.file("not-executable"), "#!/bin/sh\nexit 0\n", 0644);
    test_support::write_file(dir.file("no-interpreter-line"), "exit 0\n", 0755);
    struct Case {
        std::string program;
        std::string name;
        std::string value;
        int error;
    };
    // The explicit lengths keep the embedded NUL in the string: "/bin/sh\0x" is 9 characters. Cut
    // at the NUL it would name a real shell and start it, so EINVAL shows the whole string was
    // examined.
    const Case cases[] = {
        {dir.file("missing"), "", "", ENOENT},
        {dir.path(), "", "", EACCES},
        {dir.file("not-executable"), "", "", EACCES},
        {dir.file("no-interpreter-line"), "", "", ENOEXEC},
        // Never looked up in PATH: a bare name is a path relative to the working directory.
        {"sh", "", "", ENOENT},
        {std::string("/bin/sh\0x", 9), "", "", EINVAL},
        {KYN_PROBE, "=", "x", EINVAL},
        {KYN_PROBE, "A=B", "x", EINVAL},
        {KYN_PROBE, std::string("A\0B", 3), "x", EINVAL},
        {KYN_PROBE, "A", std::string("x\0y", 3), EINVAL},
    };
    for (const auto& c : cases) {
        LaunchDescription launch(c.program);
        // An empty name in the table means that no variable is added, so the case of a truly empty
        // name has to stand apart, after the loop.
        if (!c.name.empty()) launch.add_env(c.name, c.value);
        const auto result = launch.launch_and_wait();
        const auto* error = std::get_if<IoError>(&result);
        ASSERT_NE(error, nullptr) << c.program;
        EXPECT_EQ(error->code, c.error) << c.program;
    }
    LaunchDescription empty_name(KYN_PROBE);
    empty_name.add_env("", "x");
    EXPECT_EQ(std::get<IoError>(empty_name.launch_and_wait()).code, EINVAL);
}

TEST(Launcher, InterpreterScriptsRunAndTheirStatusComesBack) {
    TempDir dir;
    test_support::write_file(dir.file("script"), "#!/bin/sh\nexit 7\n", 0755);
    EXPECT_EQ(exit_code_of(LaunchDescription(dir.file("script")).launch_and_wait()), 7 << 8);
}

// Has to be a real handler even though it does nothing: an ignored signal would not interrupt the
// wait, and the default action of SIGUSR2 would end the process.
void note_signal(int) {}

// Signals that interrupt the wait (a handler without SA_RESTART) do not end it early.
TEST(Launcher, WaitingSurvivesInterruptingSignals) {
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &old);

    ScopedEnv steps("KYN_SIM_COMPUTE_EXCHANGE", "sleep:300,exit:4");
    std::atomic<bool> done{false};
    // Taken on the test's thread; called inside the lambda, pthread_self would name the
    // interrupting thread instead.
    const pthread_t waiter = pthread_self();
    std::thread interrupter([&] {
        while (!done.load()) {
            pthread_kill(waiter, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    test_support::FdCapture runner_output(STDOUT_FILENO);
    const auto result = LaunchDescription(KYN_STAND_IN_HARDWARE).launch_and_wait();
    (void)runner_output.finish();
    // The sender must be joined before the old action returns, or a late SIGUSR2 could meet the
    // default action and kill the test process.
    done.store(true);
    interrupter.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(exit_code_of(result), 4 << 8);
}

}  // namespace
}  // namespace harness
