// End-to-end tests of how the suite meets its users' tools: its CTest entries sharing out a
// machine's cards, and its install. A scratch CMake project registers a suite executable whose
// runners are card probes (card_probe.cpp) exactly as the project registers the real suite,
// and a nested ctest runs it with a resource spec of two cards.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.hpp"
#include "tests/support/scratch_project.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::run_bounded;
using test_support::ScratchDir;

// Streamed into assertions as their message, so the text is built when one of them fails.
std::string describe(const ProgramRun& run) {
    return "exit code " + std::to_string(run.exit_code()) + "\n--- stdout\n" + run.out +
           "--- stderr\n" + run.err;
}

// One slot per card, so a test holding a slot leaves none for a second test on that card. CTest
// upper-cases the type name m730 in the variable the probe reads, CTEST_RESOURCE_GROUP_0_M730.
const char* const two_cards = R"({
  "version": {"major": 1, "minor": 0},
  "local": [{"m730": [{"id": "card0", "slots": 1}, {"id": "card1", "slots": 1}]}]
})";

// Configures the scratch project, runs its three tests under ctest, then judges the sharing from
// the log the probes leave behind. The setup steps are ASSERTs because the later ones need their
// results; the checks on the log are EXPECTs, so one failure still shows the others.
TEST(SuiteEntries, TwoCardsRunTheThreeTestsAtMostOneAtATimePerCard) {
    const ScratchDir dir;
    ASSERT_TRUE(dir.write("CMakeLists.txt", test_support::scratch_project_header() +
                                                "add_executable(hardware_e2e IMPORTED)\n"
                                                "set_target_properties(hardware_e2e PROPERTIES\n"
                                                "  IMPORTED_LOCATION [==[" KYN_CARD_PROBE_SUITE
                                                "]==])\n"
                                                "kyn_discover_hardware_e2e_tests(hardware_e2e)\n"));
    ASSERT_TRUE(dir.write("cards.json", two_cards));
    const std::string probe_dir = dir.file("probe");
    // The probe creates its log and lock files but not their directory; without this it would exit
    // with code 3.
    std::filesystem::create_directory(probe_dir);
    const std::string build = dir.file("build");
    // The suite's table marks its tests as ignored, while the checks below expect all three to
    // start.
    const ProgramRun configured = test_support::configure_scratch_project(
        dir.path(), build, {"-DKYN_CTEST_INCLUDE_IGNORED=ON"});
    ASSERT_EQ(configured.exit_code(), 0) << describe(configured);

    ProgramOptions options;
    options.env["KYN_CARD_PROBE_DIR"] = probe_dir;
    // Long enough that runs sharing a card would meet.
    options.env["KYN_CARD_PROBE_MS"] = "300";
    // Eight parallel jobs leave room for all three tests at once, so the two card slots are the
    // limit that holds one test back.
    const ProgramRun run =
        run_bounded(120,
                    {test_support::ctest_program(), "--test-dir", build, "-L", "m730",
                     "--resource-spec-file", dir.file("cards.json"), "-j", "8", "--timeout", "60"},
                    options);
    // An overlap does not show here: a probe that finds its card locked records that and still
    // exits with 0. The log has to be read as well.
    ASSERT_EQ(run.exit_code(), 0) << describe(run);

    std::istringstream log(test_support::read_file(probe_dir + "/log"));
    std::multiset<std::string> records;
    std::set<std::string> cards;
    std::multiset<std::string> started;
    for (std::string line; std::getline(log, line);) {
        // A line such as "start card1 1700000000000 kyn-host-e2e" splits at blanks into kind,
        // card, time and runner.
        std::istringstream fields(line);
        std::string kind;
        std::string card;
        std::string ms;
        std::string runner;
        fields >> kind >> card >> ms >> runner;
        records.insert(kind);
        cards.insert(card);
        if (kind == "start") started.insert(runner);
    }
    EXPECT_EQ(records.count("start"), 3U) << describe(run);
    // Two tests launch the same host runner. The "/remote" ending appears when the variable added
    // by the third test reaches its child; if it were lost, "kyn-host-e2e" would be here twice.
    EXPECT_EQ(started, (std::multiset<std::string>{"kyn-hardware-e2e", "kyn-host-e2e",
                                                   "kyn-host-e2e/remote"}))
        << "each test runs its runner once";
    EXPECT_EQ(records.count("stop"), 3U);
    EXPECT_EQ(records.count("overlap"), 0U) << "two runs held one card at once";
    // Both cards must have been used, and no other: a probe that got no allocation from CTest
    // would log a Slurm index or "none" as its card.
    EXPECT_EQ(cards, (std::set<std::string>{"card0", "card1"}));
}

TEST(Install, RefusesABuildThatUsesTheStandInRunners) {
    if (KYN_SUITE_USES_STAND_INS == 0) GTEST_SKIP() << "this build uses real runners";
    const ScratchDir dir;
    const ProgramRun run = run_bounded(120, {test_support::cmake_program(), "--install",
                                             KYN_BINARY_DIR, "--prefix", dir.file("prefix")});
    EXPECT_NE(run.exit_code(), 0) << describe(run);
    // Searched in the output as printed, with no joining of wrapped lines, so this text has to fit
    // within one line of it.
    EXPECT_NE(run.err.find("Not installing hardware_e2e: this build launches the project's"),
              std::string::npos)
        << describe(run);
    EXPECT_FALSE(std::filesystem::exists(dir.file("prefix"))) << "something was installed";
}

TEST(Install, RunnerCheckRefusesStandInsAndOnlyWarnsAboutRunnersNotYetThere) {
    const ScratchDir dir;
    // One run of the check script: the directory it is given, whether it should exit with 0, and a
    // piece of text it must print either way.
    struct CheckCase {
        std::string runner_dir;
        bool accepted;
        std::string message;
    };
    const std::vector<CheckCase> cases = {
        {"", false, "this build launches the project's stand-in runners"},
        {KYN_STAND_IN_DIR, false, "kyn-host-e2e is one of the project's stand-in runners"},
        {KYN_CARD_PROBE_DIR, true, "hardware_e2e launches its runners from " KYN_CARD_PROBE_DIR},
        {dir.file("missing"), true, "kyn-hardware-e2e, which is not there"},
    };
    for (const CheckCase& c : cases) {
        const ProgramRun run = run_bounded(
            60, {test_support::cmake_program(), "-DKYN_RUNNER_DIR=" + c.runner_dir, "-P",
                 test_support::project_source_dir() + "/cmake/check_runners.cmake"});
        EXPECT_EQ(run.exit_code() == 0, c.accepted) << c.runner_dir << '\n' << describe(run);
        // CMake wraps its messages: compare with the line ends taken out.
        std::string text = run.out + run.err;
        // Each line end and the spaces that follow it become one blank, so "its runners\n  from"
        // reads "its runners from" and a message matches wherever it was wrapped.
        std::string joined;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\n') {
                joined += text[i];
                continue;
            }
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            joined += ' ';
        }
        EXPECT_NE(joined.find(c.message), std::string::npos) << c.runner_dir << '\n'
                                                             << describe(run);
    }
}

}  // namespace
