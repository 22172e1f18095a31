// The optional plain-text log file: one line per result, or per listed test.
#pragma once

#include <string>
#include <string_view>

#include "harness/core/io_error.hpp"

namespace harness {

class LogFile {
public:
    // Creates or truncates the file with permissions 0666 before the process's umask.
    [[nodiscard]] static IoOr<LogFile> create(const std::string& path);

    LogFile(LogFile&& other) noexcept;
    LogFile& operator=(LogFile&& other) noexcept;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    // Closes the file; a close error cannot be reported here (the lines were written unbuffered).
    ~LogFile();

    // Writes a whole line (the line feed included by the caller) with one write-all call.
    [[nodiscard]] IoResult write(std::string_view text);

private:
    explicit LogFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace harness
