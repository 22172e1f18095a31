// How a runner ended: the system's wait status and its text for failure messages.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// The wait status of a child that has been waited for.
class ExitStatus {
public:
    explicit ExitStatus(int wait_status) : wait_status_(wait_status) {}

    // True only for a child that exited with code 0; every other ending is a failure.
    [[nodiscard]] bool success() const { return wait_status_ == 0; }
    [[nodiscard]] int wait_status() const { return wait_status_; }
    // The text failure messages quote, e.g. "exit status: 1" or "signal: 9 (SIGKILL)".
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

private:
    int wait_status_;
};

// The text of any wait status, decoded the POSIX way: the low seven bits hold the terminating
// signal (0: exited, 127: stopped), bit 7 the core-dump flag, bits 8 to 15 the exit code or the
// stopping signal, and 0xFFFF means continued. Anything else is shown raw.
[[nodiscard]] std::string describe_wait_status(int wait_status);

// " (SIGHUP)" ... " (SIGSYS)" for signals 1 to 31 (Linux x86-64 numbering); empty otherwise.
[[nodiscard]] std::string_view signal_name_suffix(int signal_number);

}  // namespace harness
