// The suite executable as its users see it: whole outputs of the documented runs, compared byte
// for byte with only the run time masked. The documented three-thread run, which waits out the
// 60-second slow-test allowance, is with the slow tests in tests/slow.
// The expected outputs are laid out one report line per source line, so formatting stays off.
// clang-format off
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/hardware_e2e/tests/suite_names.hpp"
#include "tests/support/mask.hpp"
#include "tests/support/run_program.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::mask_variable_parts;
using test_support::ProgramRun;

const std::string suite = KYN_SUITE_EXECUTABLE;

using harness::testing::suite_names::compute;
using harness::testing::suite_names::host;
using harness::testing::suite_names::remote;
const std::string reason = "requires exclusive access to a physical M730";

ProgramRun run_suite(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
    std::vector<std::string> argv{suite};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_program(suite, argv, options);
}

// The documented runs without a card, each with its whole standard output.
TEST(SuiteOutput, DocumentedRunsPrintTheirWholeReport) {
    struct Case {
        std::vector<std::string> args;
        bool experimental;  // KYN_EXPERIMENTAL_BUILD=1
        std::string out;    // with the run time masked
    };
    const std::string three_ignored = "\nrunning 3 tests\n"
                                      "test " + compute + " ... ignored, " + reason + "\n"
                                      "test " + host + " ... ignored, " + reason + "\n"
                                      "test " + remote + " ... ignored, " + reason + "\n"
                                      "\ntest result: ok. 0 passed; 0 failed; 3 ignored; 0 measured; "
                                      "0 filtered out; finished in <T>s\n\n";
    const std::string entries = compute + ": test\n" + host + ": test\n" + remote + ": test\n";
    const std::vector<Case> cases = {
        {{"--test-threads", "1"}, false, three_ignored},
        {{"--test-threads", "2"}, false, three_ignored},
        {{"remote"}, false,
         "\nrunning 1 test\n"
         "test " + remote + " ... ignored, " + reason + "\n"
         "\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 2 filtered out; "
         "finished in <T>s\n\n"},
        {{"-q"}, false,
         "\nrunning 3 tests\niii\ntest result: ok. 0 passed; 0 failed; 3 ignored; "
         "0 measured; 0 filtered out; finished in <T>s\n\n"},
        // A lone ignored test gets its note after the terse summary.
        {{"-q", "remote"}, false,
         "\nrunning 1 test\ni\ntest result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; "
         "2 filtered out; finished in <T>s\n\n"
         "test: " + remote + ", ignore_message: " + reason + "\n\n"},
        {{"--list"}, false, entries + "\n3 tests, 0 benchmarks\n"},
        {{"--list", "-Z", "unstable-options", "--format", "junit"}, true,
         entries + "\n3 tests, 0 benchmarks\n"},
        {{"--list", "-q"}, false, entries},
        {{"-Z", "unstable-options", "--format", "junit"}, true,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
         "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"3\" skipped=\"3\" >"
         "<system-out/><system-err/></testsuite></testsuites>\n"},
    };
    for (const Case& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        ProgramOptions options;
        if (c.experimental) options.env["KYN_EXPERIMENTAL_BUILD"] = "1";
        const ProgramRun run = run_suite(c.args, options);
        EXPECT_EQ(run.exit_code(), 0) << label;
        EXPECT_EQ(mask_variable_parts(run.out), c.out) << label;
        EXPECT_EQ(run.err, "") << label;
    }
}

TEST(SuiteOutput, JsonLinesOfAnIgnoredTest) {
    ProgramOptions experimental;
    experimental.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    const ProgramRun run =
        run_suite({"--test-threads", "1", "-Z", "unstable-options", "--format", "json"}, experimental);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_NE(run.out.find("{ \"type\": \"test\", \"event\": \"started\", \"name\": \"" + compute +
                           "\" }\n{ \"type\": \"test\", \"name\": \"" + compute +
                           "\", \"event\": \"ignored\", \"message\": \"" + reason + "\" }\n"),
              std::string::npos)
        << run.out;
}

TEST(SuiteOutput, JunitDocumentOfAPlainRun) {
    ProgramOptions experimental;
    experimental.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    const ProgramRun run = run_suite({"-Z", "unstable-options", "--format", "junit"}, experimental);
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><testsuites><testsuite name=\"test\" "
              "package=\"test\" id=\"0\" errors=\"0\" failures=\"0\" tests=\"3\" skipped=\"3\" >"
              "<system-out/><system-err/></testsuite></testsuites>\n");
}

// A parent that ignores SIGCHLD hands that on to the suite, and with SIGCHLD ignored the kernel
// reaps children by itself: waiting for a runner would then fail with "no child process" and
// its exit status would be lost. The suite judges the runner's own status all the same.
TEST(SuiteOutput, RunnerStatusIsJudgedUnderAParentThatIgnoresSigchld) {
    const std::string ignoring = KYN_EXEC_WITH_SIGNAL_IGNORED;
    const std::string signal = std::to_string(SIGCHLD);
    // The helper's program really starts with SIGCHLD ignored (bit SIGCHLD - 1 of SigIgn).
    const ProgramRun status = test_support::run_program(
        ignoring, {ignoring, signal, "/bin/cat", "/proc/self/status"});
    const auto ignored_at = status.out.find("\nSigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << status.out << status.err;
    const unsigned long long ignored_mask =
        std::stoull(status.out.substr(ignored_at + 9, 16), nullptr, 16);
    ASSERT_EQ((ignored_mask >> (SIGCHLD - 1)) & 1U, 1U) << status.out;

    struct Case {
        const char* steps;
        int exit_code;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", 0, "test " + host + " ... ok\n"},
        {"exit:3", 101, "M730 host test runner failed with exit status: 3\n"},
    };
    for (const auto& c : cases) {
        ProgramOptions options;
        options.env["KYN_SIM_HOST_EXCHANGE"] = c.steps;
        const ProgramRun run = test_support::run_program(
            ignoring, {ignoring, signal, suite, "--include-ignored", "--exact", host}, options);
        EXPECT_EQ(run.exit_code(), c.exit_code) << c.steps << ":\n" << run.out << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.steps << ":\n" << run.out;
        EXPECT_EQ(run.out.find("os error"), std::string::npos) << c.steps << ":\n" << run.out;
        EXPECT_EQ(run.err, "") << c.steps;
    }
}

}  // namespace
