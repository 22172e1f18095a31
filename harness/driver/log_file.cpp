#include "harness/driver/log_file.hpp"

#include <fcntl.h>

#include <utility>

namespace harness {

IoOr<LogFile> LogFile::create(const std::string& path) {
    UniqueFd fd(retry_on_interrupt(
        [&path] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (!fd.is_open()) return last_os_error();
    return LogFile(std::move(fd));
}

IoResult LogFile::write(std::string_view text) {
    return write_all_fd(fd_.get(), text.data(), text.size());
}

}  // namespace harness
