#include "harness/driver/colour_decision.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <functional>

namespace harness {
namespace {

// Runs `body` in a child process (it changes descriptor 1) and returns its exit code.
int in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Points descriptor 1 at a new pseudo-terminal, or at /dev/null.
bool redirect_stdout(bool terminal) {
    int target = -1;
    if (terminal) {
        int controller = -1;
        if (::openpty(&controller, &target, nullptr, nullptr, nullptr) != 0) return false;
    } else {
        target = ::open("/dev/null", O_WRONLY);
    }
    return target >= 0 && ::dup2(target, STDOUT_FILENO) == STDOUT_FILENO;
}

TEST(WantsColour, FlagByCaptureByTerminal) {
    for (const auto choice : {ColorChoice::Auto, ColorChoice::Always, ColorChoice::Never}) {
        for (const bool no_capture : {false, true}) {
            for (const bool terminal : {false, true}) {
                RunOptions options;
                options.color = choice;
                options.no_capture = no_capture;
                const bool expected = choice == ColorChoice::Always ||
                                      (choice == ColorChoice::Auto && !no_capture && terminal);
                const int status = in_child([&] {
                    if (!redirect_stdout(terminal)) return 2;
                    return wants_colour(options.color, options.no_capture) ? 1 : 0;
                });
                EXPECT_EQ(status, expected ? 1 : 0)
                    << "choice " << static_cast<int>(choice) << " no_capture " << no_capture
                    << " terminal " << terminal;
            }
        }
    }
}

}  // namespace
}  // namespace harness
