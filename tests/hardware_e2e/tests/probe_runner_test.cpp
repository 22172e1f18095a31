// The suite built with probe programs as its runners: what each runner is started with.
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/hardware_e2e/tests/suite_names.hpp"
#include "tests/hardware_e2e/tests/test_support.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

TEST(ProbeRunners, EachRunnerGetsItsPathTheSuitesStateAndOnlyItsOwnSettings) {
    test_support::TempDir dir;
    const std::string out = dir.file("probe");
    test_support::ScopedEnv probe_out("KYN_PROBE_OUT", out);
    test_support::ScopedEnv tile("KYN_HOST_TEST_TILE", "7");
    test_support::ScopedEnv bytes("KYN_HOST_TEST_BYTES", std::nullopt);
    test_support::ScopedEnv remote_d2h("KYN_HOST_TEST_REMOTE_D2H", std::nullopt);
    // The suite ignores SIGPIPE; its runners must not inherit that.
    void (*const old_pipe)(int) = std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> suite_environment = testing::current_environment();

    struct Case {
        std::string name;
        const char* program;
    };
    const Case cases[] = {
        {testing::suite_names::compute, "/probe-runners/kyn-hardware-e2e"},
        {testing::suite_names::host, "/probe-runners/kyn-host-e2e"},
        {testing::suite_names::remote, "/probe-runners/kyn-host-e2e"},
    };
    std::vector<testing::ProbeReport> reports;
    for (const auto& c : cases) {
        const auto run = testing::run_as_test(c.name);
        EXPECT_EQ(run.failure, std::nullopt) << c.name;
        reports.push_back(testing::read_probe_report(out));
        EXPECT_THAT(reports.back().argv, ElementsAre(EndsWith(c.program))) << c.name;
        EXPECT_EQ(reports.back().argv.at(0).front(), '/');
        EXPECT_EQ(reports.back().cwd, testing::current_directory());
        EXPECT_EQ(reports.back().sigpipe, "default");
    }
    std::signal(SIGPIPE, old_pipe);

    // The two tests that add nothing pass the suite's block on exactly.
    EXPECT_EQ(reports[0].env, suite_environment);
    EXPECT_EQ(reports[1].env, suite_environment);

    // The remote-tile test: the suite's block with its three settings, each name once, sorted.
    std::map<std::string, std::string> expected;
    for (const std::string& entry : suite_environment)
        expected[entry.substr(0, entry.find('=', 1))] = entry;
    expected["KYN_HOST_TEST_REMOTE_D2H"] = "KYN_HOST_TEST_REMOTE_D2H=1";
    expected["KYN_HOST_TEST_TILE"] = "KYN_HOST_TEST_TILE=1471";
    expected["KYN_HOST_TEST_BYTES"] = "KYN_HOST_TEST_BYTES=1024";
    std::vector<std::string> expected_block;
    expected_block.reserve(expected.size());
    for (const auto& [name, entry] : expected) expected_block.push_back(entry);
    EXPECT_EQ(reports[2].env, expected_block);
    EXPECT_STREQ(std::getenv("KYN_HOST_TEST_TILE"), "7");
}

}  // namespace
}  // namespace harness
