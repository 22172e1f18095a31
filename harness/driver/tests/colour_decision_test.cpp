/*
 * Runs wants_colour once for each combination of colour choice, capture setting and kind of
 * standard output. Each case runs in a child process that first redirects its own descriptor 1 and
 * then hands the decision back as its exit status, so the test process keeps its standard output.
 */
#include "harness/driver/colour_decision.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "tests/support/child_process.hpp"

namespace harness {
namespace {

// Points descriptor 1 at a new pseudo-terminal, or at /dev/null.
bool redirect_stdout(bool terminal) {
    int target = -1;
    if (terminal) {
        int controller = -1;
        // The controller stays open until the child ends: closing it would hang up the terminal,
        // and the target would no longer answer as one.
        if (::openpty(&controller, &target, nullptr, nullptr, nullptr) != 0) return false;
    } else {
        target = ::open("/dev/null", O_WRONLY);
    }
    return target >= 0 && ::dup2(target, STDOUT_FILENO) == STDOUT_FILENO;
}

// Always colours; never does not; auto colours only a captured run on a terminal.
TEST(WantsColour, FlagByCaptureByTerminal) {
    struct Case {
        ColorChoice choice;
        bool no_capture;
        bool terminal;
        bool colour;
    };
    const Case cases[] = {
        {ColorChoice::Always, false, false, true}, {ColorChoice::Always, false, true, true},
        {ColorChoice::Always, true, false, true},  {ColorChoice::Always, true, true, true},
        {ColorChoice::Never, false, false, false}, {ColorChoice::Never, false, true, false},
        {ColorChoice::Never, true, false, false},  {ColorChoice::Never, true, true, false},
        {ColorChoice::Auto, false, false, false},  {ColorChoice::Auto, false, true, true},
        {ColorChoice::Auto, true, false, false},   {ColorChoice::Auto, true, true, false},
    };
    for (const Case& c : cases) {
        const int status = test_support::exit_code_in_child([&c] {
            // Status 2 matches neither expected value, so a failed redirection fails the case
            // instead of passing for an uncoloured one.
            if (!redirect_stdout(c.terminal)) return 2;
            return wants_colour(c.choice, c.no_capture) ? 1 : 0;
        });
        EXPECT_EQ(status, c.colour ? 1 : 0)
            << "choice " << static_cast<int>(c.choice) << " no_capture " << c.no_capture
            << " terminal " << c.terminal;
    }
}

}  // namespace
}  // namespace harness
