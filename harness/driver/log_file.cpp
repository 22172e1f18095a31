#include "harness/driver/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace harness {
namespace {

// A file, or a device that takes lines as they come (a terminal, /dev/null). A FIFO would keep
// the run waiting for a reader that may never come, a socket is no file to open, and a disk is
// no log.
bool fit_for_a_log(mode_t mode) {
    return S_ISREG(mode) || S_ISCHR(mode);
}

IoError not_fit_for_a_log(const std::string& path) {
    IoError error{EINVAL};
    error.context =
        "the log file " + path + " is neither a regular file nor a terminal-like device";
    return error;
}

}  // namespace

IoOr<LogFile> LogFile::create(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && !fit_for_a_log(existing.st_mode))
        return not_fit_for_a_log(path);
    // Opened without blocking and without truncating, so that what replaced the file since the
    // look above (a FIFO) neither blocks nor loses anything before it is looked at again.
    UniqueFd fd(retry_on_interrupt([&path] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    }));
    if (!fd.is_open()) return errno == ENXIO ? not_fit_for_a_log(path) : last_os_error();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return last_os_error();
    if (!fit_for_a_log(opened.st_mode)) return not_fit_for_a_log(path);
    if (S_ISREG(opened.st_mode) &&
        retry_on_interrupt([&fd] { return ::ftruncate(fd.get(), 0); }) != 0)
        return last_os_error();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_os_error();
    return LogFile(std::move(fd));
}

IoResult LogFile::write(std::string_view text) {
    return write_all_fd(fd_.get(), text.data(), text.size());
}

}  // namespace harness
