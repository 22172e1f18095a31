/*
 * Checks how a raw wait status, the integer waitpid fills in, becomes text and is judged a success
 * or not. A table pins the exact wording, then a sweep over a range of integers compares the
 * classification with the system's own macros. The sweep builds its expected text with
 * signal_name_suffix, so a wrong name there would agree with itself; the last test compares that
 * function with the C library instead.
 */
#include <sys/wait.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/hardware_e2e/exit_status.hpp"

namespace harness {
namespace {

struct StatusCase {
    int wait_status;
    const char* text;
};

TEST(ExitStatusText, EveryWayAChildCanEnd) {
    // On Linux the low seven bits hold the ending signal, 0x80 the core flag and the next byte the
    // exit code: 101 << 8 is exit code 101, and 11 | 0x80 is signal 11 with a core. A low byte of
    // 0x7F marks a stop, with the stop signal in the next byte.
    const StatusCase cases[] = {
        {0, "exit status: 0"},
        {1 << 8, "exit status: 1"},
        {101 << 8, "exit status: 101"},
        {255 << 8, "exit status: 255"},
        {9, "signal: 9 (SIGKILL)"},
        {11 | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
        {6 | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
        {1, "signal: 1 (SIGHUP)"},
        {31, "signal: 31 (SIGSYS)"},
        {32, "signal: 32"},
        {34 | 0x80, "signal: 34 (core dumped)"},
        {126, "signal: 126"},
        {(19 << 8) | 0x7F, "stopped (not terminated) by signal: 19 (SIGSTOP)"},
        {(20 << 8) | 0x7F, "stopped (not terminated) by signal: 20 (SIGTSTP)"},
        {(40 << 8) | 0x7F, "stopped (not terminated) by signal: 40"},
        {0xFFFF, "continued (WIFCONTINUED)"},
        {0xFF, "unrecognised wait status: 255 0xff"},
        {0x1FF, "unrecognised wait status: 511 0x1ff"},
        {-1, "unrecognised wait status: -1 0xffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_wait_status(c.wait_status), c.text) << "wait status " << c.wait_status;
        EXPECT_EQ(ExitStatus(c.wait_status).describe(), c.text);
    }
}

TEST(ExitStatusText, OnlyAWholeZeroStatusIsSuccess) {
    EXPECT_TRUE(ExitStatus(0).success());
    // WEXITSTATUS reads only bits 8 to 15, so 0x80 and 0x10000 both give exit code 0; they still
    // must not count as success, because the whole integer is not zero.
    for (int status : {1 << 8, 9, 0x80, (19 << 8) | 0x7F, 0xFFFF, 0x10000, -1})
        EXPECT_FALSE(ExitStatus(status).success()) << status;
}

// The system's own wait macros classify every status the same way the text does.
TEST(ExitStatusText, AgreesWithTheSystemWaitMacros) {
    // Covers every 16-bit status, and goes past both ends to reach negative values and ones with
    // bit 16 set.
    for (int status = -0x300; status <= 0x1FFFF; ++status) {
        const std::string text = describe_wait_status(status);
        if (WIFEXITED(status)) {
            EXPECT_EQ(text, "exit status: " + std::to_string(WEXITSTATUS(status))) << status;
        } else if (WIFSIGNALED(status)) {
            std::string expected = "signal: " + std::to_string(WTERMSIG(status));
            expected += signal_name_suffix(WTERMSIG(status));
            if (WCOREDUMP(status)) expected += " (core dumped)";
            EXPECT_EQ(text, expected) << status;
        } else if (WIFSTOPPED(status)) {
            std::string expected =
                "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(status));
            expected += signal_name_suffix(WSTOPSIG(status));
            EXPECT_EQ(text, expected) << status;
        } else if (WIFCONTINUED(status)) {
            EXPECT_EQ(text, "continued (WIFCONTINUED)") << status;
        } else {
            EXPECT_EQ(text.rfind("unrecognised wait status: ", 0), 0U) << status;
        }
    }
}

TEST(ExitStatusText, SignalNamesFollowTheSystemNumbering) {
    EXPECT_EQ(signal_name_suffix(0), "");
    EXPECT_EQ(signal_name_suffix(-9), "");
    for (int n = 32; n <= 64; ++n) EXPECT_EQ(signal_name_suffix(n), "") << n;
    for (int n = 1; n <= 31; ++n) {
        // The C library's abbreviation is the oracle ("KILL" for 9); it calls 29 by its other
        // name, POLL.
        const char* abbreviation = n == SIGIO ? "IO" : ::sigabbrev_np(n);
        // Stops the test on null, since appending a null pointer to a string is undefined.
        ASSERT_NE(abbreviation, nullptr) << n;
        EXPECT_EQ(signal_name_suffix(n), std::string(" (SIG") + abbreviation + ")") << n;
    }
}

}  // namespace
}  // namespace harness
