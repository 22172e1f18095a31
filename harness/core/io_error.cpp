#include "harness/core/io_error.hpp"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "harness/core/posix.hpp"

namespace harness {

std::string IoError::kind() const {
    if (!message.empty()) return "invalid data";
    switch (code) {
        case ENOENT:
            return "not found";
        case EACCES:
        case EPERM:
            return "permission denied";
        case ECONNREFUSED:
            return "connection refused";
        case ECONNRESET:
            return "connection reset";
        case ECONNABORTED:
            return "connection aborted";
        case ENOTCONN:
            return "not connected";
        case EADDRINUSE:
            return "address in use";
        case EADDRNOTAVAIL:
            return "address not available";
        case EPIPE:
            return "broken pipe";
        case EEXIST:
            return "already exists";
        case EAGAIN:
            return "would block";
        case EINVAL:
            return "invalid input";
        case ETIMEDOUT:
            return "timed out";
        case EINTR:
            return "interrupted";
        case ENOSPC:
            return "storage full";
        case EROFS:
            return "read-only filesystem";
        case EISDIR:
            return "is a directory";
        case ENOTDIR:
            return "not a directory";
        case ENOMEM:
            return "out of memory";
        case ENOEXEC:
            return "executable file format error";
        case E2BIG:
            return "argument list too long";
        case ETXTBSY:
            return "executable file busy";
        case EFBIG:
            return "file too large";
        case EBADF:
            return "bad file descriptor";
        case ECHILD:
            return "no child process";
        case ELOOP:
            return "too many symbolic links";
        case ENAMETOOLONG:
            return "file name too long";
        default:
            return "other";
    }
}

std::string IoError::system_message() const {
    char buffer[256] = {};
    // GNU strerror_r returns the message, which may or may not live in `buffer`.
    return ::strerror_r(code, buffer, sizeof buffer);
}

std::string IoError::describe() const {
    if (!message.empty()) return kind() + ": " + message;
    std::string described =
        "os error " + std::to_string(code) + " (" + kind() + "): " + system_message();
    return context.empty() ? described : context + ": " + described;
}

IoError last_os_error() {
    return IoError{errno};
}

namespace {

// Waits, as long as it takes, until `fd` accepts more bytes; the reader decides how long.
IoResult wait_until_writable(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    if (retry_on_interrupt([&watched] { return ::poll(&watched, 1, -1); }) < 0)
        return last_os_error();
    return std::nullopt;
}

}  // namespace

IoResult write_all_fd(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            // A descriptor someone made non-blocking (a shared pipe or terminal) is full, not
            // broken: wait for room and go on, as a blocking write would have. A hang-up or an
            // error shows in the next write.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (auto error = wait_until_writable(fd)) return error;
                continue;
            }
            return last_os_error();
        }
        if (written == 0) return IoError{EIO};
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

}  // namespace harness
