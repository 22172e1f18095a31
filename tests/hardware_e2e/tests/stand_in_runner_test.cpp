#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hardware_e2e/launcher.hpp"
#include "tests/hardware_e2e/tests/test_support.hpp"
#include "tests/support/fd_capture.hpp"
#include "tests/support/scoped_env.hpp"

namespace harness {
namespace {

using test_support::ScopedEnv;

struct RunnerRun {
    // Holds the raw status as wait() encodes it, not the exit code: exit code 3 reads as 3 << 8 =
    // 768, and death by signal 9 as plain 9. The initial -1 matches no expected value, so a run
    // that yields no exit status fails its check.
    int wait_status = -1;
    std::string out;
    std::string err;
};

// Pairs in added go into the launch description alone and leave the test process's own environment
// as it was.
RunnerRun run_runner(const char* path,
                     const std::vector<std::pair<std::string, std::string>>& added = {}) {
    LaunchDescription launch(path);
    for (const auto& [name, value] : added) launch.add_env(name, value);
    RunnerRun run;
    // Both captures must be in place before the launch, because the child writes to the
    // descriptors it inherits. They are finished before returning, so the caller's assertion
    // messages reach the real streams.
    test_support::FdCapture out(STDOUT_FILENO);
    test_support::FdCapture err(STDERR_FILENO);
    const auto result = launch.launch_and_wait();
    run.err = err.finish();
    run.out = out.finish();
    if (const auto* status = std::get_if<ExitStatus>(&result))
        run.wait_status = status->wait_status();
    return run;
}

// Each test starts from a clean slate: no action and none of the three settings.
class StandInRunner : public ::testing::Test {
protected:
    // Built before the test body runs, so each ScopedEnv in a body is applied on top of the
    // cleared state and undone before this member is destroyed.
    testing::CleanRunnerEnvironment clean_;
};

TEST_F(StandInRunner, AnnouncesItselfAndTheThreeSettings) {
    auto run = run_runner(KYN_STAND_IN_HARDWARE);
    EXPECT_EQ(run.wait_status, 0);
    EXPECT_EQ(run.out,
              "kyn-hardware-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n");
    EXPECT_EQ(run.err, "");

    // The empty KYN_HOST_TEST_BYTES shows that set-but-empty is reported as "bytes=", distinct
    // from "bytes=unset".
    run = run_runner(KYN_STAND_IN_HOST, {{"KYN_HOST_TEST_REMOTE_D2H", "1"},
                                         {"KYN_HOST_TEST_TILE", "1471"},
                                         {"KYN_HOST_TEST_BYTES", ""}});
    EXPECT_EQ(run.wait_status, 0);
    EXPECT_EQ(run.out, "kyn-host-e2e: simulated M730 run (remote_d2h=1, tile=1471, bytes=)\n");
}

TEST_F(StandInRunner, CarriesOutItsStepsInOrderOnTheRightStreams) {
    // Commas separate steps, and only the first colon splits a step from its text, so print:a:b c
    // prints "a:b c". An eprint with no text still writes a newline, which gives "two\n\n".
    // Nothing after exit:3 runs.
    ScopedEnv steps("KYN_SIM_COMPUTE_EXCHANGE",
                    "print:one,eprint:two,sleep:1,print:a:b c,eprint:,exit:3,print:never");
    const auto run = run_runner(KYN_STAND_IN_HARDWARE);
    EXPECT_EQ(run.wait_status, 3 << 8);
    EXPECT_EQ(run.out,
              "kyn-hardware-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n"
              "one\na:b c\n");
    EXPECT_EQ(run.err, "two\n\n");
}

TEST_F(StandInRunner, EndsWithTheCodeOrSignalItIsGiven) {
    // Exit codes sit in the high byte (255 << 8 = 65280) and signal numbers in the low bits. An
    // empty action ends with 0.
    const std::pair<const char*, int> cases[] = {
        {"", 0},         {"exit:0", 0},     {"exit:1", 1 << 8},        {"exit:255", 255 << 8},
        {"signal:9", 9}, {"signal:15", 15}, {"print:x,signal:10", 10},
    };
    for (const auto& [steps, wait_status] : cases) {
        ScopedEnv action("KYN_SIM_HOST_EXCHANGE", steps);
        EXPECT_EQ(run_runner(KYN_STAND_IN_HOST).wait_status, wait_status) << steps;
    }
}

// kyn-hardware-e2e always follows KYN_SIM_COMPUTE_EXCHANGE; kyn-host-e2e follows
// KYN_SIM_REMOTE_D2H only when KYN_HOST_TEST_REMOTE_D2H is exactly "1".
TEST_F(StandInRunner, ChoosesItsActionVariableByProgramAndMode) {
    // All three variables are set at once with different exit codes, so the status alone tells
    // which one was followed: 13 << 8 can only come from KYN_SIM_REMOTE_D2H.
    ScopedEnv compute("KYN_SIM_COMPUTE_EXCHANGE", "exit:11");
    ScopedEnv host("KYN_SIM_HOST_EXCHANGE", "exit:12");
    ScopedEnv remote("KYN_SIM_REMOTE_D2H", "exit:13");
    struct Case {
        const char* runner;
        // An empty optional means the variable is not set at all.
        std::optional<std::string> remote_d2h;
        int code;
    };
    const Case cases[] = {
        {KYN_STAND_IN_HARDWARE, std::nullopt, 11},
        {KYN_STAND_IN_HARDWARE, "1", 11},
        {KYN_STAND_IN_HOST, std::nullopt, 12},
        {KYN_STAND_IN_HOST, "0", 12},
        {KYN_STAND_IN_HOST, "yes", 12},
        {KYN_STAND_IN_HOST, "1", 13},
    };
    for (const auto& c : cases) {
        ScopedEnv mode("KYN_HOST_TEST_REMOTE_D2H", c.remote_d2h);
        EXPECT_EQ(run_runner(c.runner).wait_status, c.code << 8)
            << c.runner << " with remote_d2h " << c.remote_d2h.value_or("unset");
    }
}

// The card line follows the announcement only when a scheduler named a card; CTest's allocation
// comes first, then Slurm's step card, then its job card; empty values name nothing.
TEST_F(StandInRunner, NamesTheCardASchedulerGaveItAndNothingWithoutOne) {
    // The printed "after" pins the place of the card line: behind the announcement and ahead of
    // the first step's output.
    ScopedEnv steps("KYN_SIM_HOST_EXCHANGE", "print:after");
    const std::string announcement =
        "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n";
    struct Case {
        std::optional<std::string> ctest;
        std::optional<std::string> step;
        std::optional<std::string> job;
        std::string card_line;
    };
    // With step "0" and job "0,1" the answer is card 0, so the step's value wins. "slots:1"
    // carries no id and therefore falls through to Slurm's card 1.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, ""},
        {std::nullopt, "1", "1", "kyn-host-e2e: card 1 (slurm)\n"},
        {std::nullopt, "0", "0,1", "kyn-host-e2e: card 0 (slurm)\n"},
        {std::nullopt, std::nullopt, "3", "kyn-host-e2e: card 3 (slurm)\n"},
        {std::nullopt, "", "2", "kyn-host-e2e: card 2 (slurm)\n"},
        {std::nullopt, "", "", ""},
        {"id:card1,slots:1", std::nullopt, std::nullopt, "kyn-host-e2e: card card1 (ctest)\n"},
        {"id:gpu0", "1", "1", "kyn-host-e2e: card gpu0 (ctest)\n"},
        {"slots:1", "1", std::nullopt, "kyn-host-e2e: card 1 (slurm)\n"},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // All three variables are controlled in every case, so an allocation held by the test run
        // itself cannot alter the result.
        ScopedEnv ctest("CTEST_RESOURCE_GROUP_0_M730", c.ctest);
        ScopedEnv step("SLURM_STEP_GPUS", c.step);
        ScopedEnv job("SLURM_JOB_GPUS", c.job);
        const auto run = run_runner(KYN_STAND_IN_HOST);
        EXPECT_EQ(run.wait_status, 0);
        EXPECT_EQ(run.out, announcement + c.card_line + "after\n")
            << "ctest " << c.ctest.value_or("unset") << ", step " << c.step.value_or("unset")
            << ", job " << c.job.value_or("unset");
    }
}

TEST_F(StandInRunner, MalformedStepsEndWithStatusTwoAndAClearMessage) {
    // The whole action is checked first: no step runs, neither before nor after the bad one.
    const std::pair<const char*, const char*> cases[] = {
        {"print:before,bogus,print:after", "'bogus'"}, {"jump:3,print:after", "'jump:3'"},
        {"sleep:abc,print:after", "'sleep:abc'"},      {"sleep:-5,print:after", "'sleep:-5'"},
        {"exit:256,print:after", "'exit:256'"},        {"exit:-1,print:after", "'exit:-1'"},
        {"exit:1x,print:after", "'exit:1x'"},          {"exit:,print:after", "'exit:'"},
        {"signal:0,print:after", "'signal:0'"},        {"signal:nine,print:after", "'signal:nine'"},
        {"print:before,,print:after", "empty step"},   {"print:before,", "empty step"},
        {"ignore:9,print:after", "'ignore:9'"},        {"ignore:TERM,print:after", "'ignore:TERM'"},
    };
    // The expected fragment includes the quotes, so the message must name the whole faulty step,
    // as in 'exit:'. An empty step has no text to quote and is described in words. exit:256 lies
    // just past the largest accepted code, 255.
    for (const auto& [steps, quoted] : cases) {
        ScopedEnv action("KYN_SIM_HOST_EXCHANGE", steps);
        const auto run = run_runner(KYN_STAND_IN_HOST);
        EXPECT_EQ(run.wait_status, 2 << 8) << steps;
        EXPECT_NE(run.err.find("kyn-host-e2e: malformed step"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(quoted), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("KYN_SIM_HOST_EXCHANGE"), std::string::npos) << run.err;
        // Comparing the whole output shows that the announcement still appears while neither
        // "before" nor "after" was printed.
        EXPECT_EQ(run.out,
                  "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n")
            << steps;
    }
}

}  // namespace
}  // namespace harness
