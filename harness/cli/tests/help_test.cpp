#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

#include "harness/cli/options.hpp"
#include "harness/cli/testing/clean_environment.hpp"
#include "tests/support/fd_capture.hpp"
#include "tests/support/files.hpp"

namespace harness {
namespace {

// The golden file holds the whole help for the program name "hardware_e2e": every option's head,
// its description wrapped at 54 columns from column 24, the filter text and the four test
// attribute entries, with --nocapture accepted but not listed. Regenerate it with
// `hardware_e2e --help > harness/cli/tests/help.golden` after a deliberate change, and review
// the diff.
TEST(HelpText, MatchesTheApprovedText) {
    const std::string golden =
        test_support::read_file(KYN_SOURCE_DIR "/harness/cli/tests/help.golden");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(help_text("hardware_e2e"), golden);
}

// Only the usage line names the program.
TEST(HelpText, IsWrittenToStandardOutputUnderTheProgramPath) {
    testing::CleanCliEnvironment environment;
    const std::string golden =
        test_support::read_file(KYN_SOURCE_DIR "/harness/cli/tests/help.golden");
    for (const std::string program : {"/opt/kyn/bin/hardware_e2e", "", "with space"}) {
        test_support::FdCapture out(STDOUT_FILENO);
        const auto outcome = parse_command_line({program, "--help"});
        EXPECT_TRUE(std::holds_alternative<HelpShown>(outcome));
        const std::string text = out.finish();
        EXPECT_EQ(text, help_text(program));
        EXPECT_EQ(text.rfind("Usage: " + program + " [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);
        EXPECT_EQ(text.substr(text.find('\n')), golden.substr(golden.find('\n'))) << program;
    }
    EXPECT_EQ(help_text("...").rfind("Usage: ... [OPTIONS] [FILTERS...]\n", 0), 0u);
}

}  // namespace
}  // namespace harness
