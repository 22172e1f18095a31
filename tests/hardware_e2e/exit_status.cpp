/*
 * Turns the status word of a waited-for child into one line of text for failure messages. The word
 * is split into bit fields, then tested in turn for exited, killed, stopped and continued, with
 * raw decimal and hex as the last resort. Signal numbers gain a name from a fixed table, and
 * ExitStatus passes its stored word to the same decoder.
 */
#include "tests/hardware_e2e/exit_status.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace harness {

std::string_view signal_name_suffix(int signal_number) {
    static constexpr std::array<std::string_view, 32> names = {
        "",           " (SIGHUP)",  " (SIGINT)",    " (SIGQUIT)", " (SIGILL)",    " (SIGTRAP)",
        " (SIGABRT)", " (SIGBUS)",  " (SIGFPE)",    " (SIGKILL)", " (SIGUSR1)",   " (SIGSEGV)",
        " (SIGUSR2)", " (SIGPIPE)", " (SIGALRM)",   " (SIGTERM)", " (SIGSTKFLT)", " (SIGCHLD)",
        " (SIGCONT)", " (SIGSTOP)", " (SIGTSTP)",   " (SIGTTIN)", " (SIGTTOU)",   " (SIGURG)",
        " (SIGXCPU)", " (SIGXFSZ)", " (SIGVTALRM)", " (SIGPROF)", " (SIGWINCH)",  " (SIGIO)",
        " (SIGPWR)",  " (SIGSYS)"};
    // Keeps the index inside the 32-entry table: 9 gives " (SIGKILL)", while 0, negative numbers
    // and 34 give an empty suffix, leaving the bare number in the caller's text.
    if (signal_number < 1 || signal_number > 31) return {};
    return names[static_cast<std::size_t>(signal_number)];
}

std::string describe_wait_status(int wait_status) {
    // Bit arithmetic on the unsigned pattern keeps negative statuses well defined.
    const auto bits = static_cast<std::uint32_t>(wait_status);
    const int low_seven = static_cast<int>(bits & 0x7FU);
    const int high_byte = static_cast<int>((bits >> 8U) & 0xFFU);
    const bool core_dumped = (bits & 0x80U) != 0;

    if (low_seven == 0) return "exit status: " + std::to_string(high_byte);
    if (low_seven != 0x7F) {
        // Status 139 is 0x8B: the low seven bits are 11 and bit 7 is set, giving "signal: 11
        // (SIGSEGV) (core dumped)".
        std::string text = "signal: " + std::to_string(low_seven);
        text += signal_name_suffix(low_seven);
        if (core_dumped) text += " (core dumped)";
        return text;
    }
    // Low seven bits 127: stopped when bit 7 is clear, continued for exactly 0xFFFF.
    if ((bits & 0xFFU) == 0x7FU) {
        std::string text = "stopped (not terminated) by signal: " + std::to_string(high_byte);
        text += signal_name_suffix(high_byte);
        return text;
    }
    if (bits == 0xFFFFU) return "continued (WIFCONTINUED)";
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(bits));
    return "unrecognised wait status: " + std::to_string(wait_status) + ' ' + hex;
}

std::string ExitStatus::describe() const {
    return describe_wait_status(wait_status_);
}

}  // namespace harness
