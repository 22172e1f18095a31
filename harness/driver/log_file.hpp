// The optional plain-text log file: one line per result, or per listed test.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "harness/core/io_error.hpp"
#include "harness/core/posix.hpp"

namespace harness {

class LogFile {
public:
    // Creates or truncates the file with permissions 0666 before the process's umask. A regular
    // file or a character device (a terminal, /dev/null) only: a FIFO would block the run until a
    // reader comes, if one ever does, and a socket, a directory or a disk is no log; those are
    // refused before anything is written, and a FIFO is never waited for.
    [[nodiscard]] static IoOr<LogFile> create(const std::string& path);

    LogFile(LogFile&& other) noexcept = default;
    LogFile& operator=(LogFile&& other) noexcept = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    // Closes the file; a close error cannot be reported here (the lines were written unbuffered).
    ~LogFile() = default;

    // Writes a whole line (the line feed included by the caller) with one write-all call.
    [[nodiscard]] IoResult write(std::string_view text);

private:
    explicit LogFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace harness
