/*
 * Swaps a descriptor with dup2 and restores it from a saved duplicate; FdCapture points it at a
 * temporary file, and finish restores it before reading that file back.
 */
#include "tests/support/fd_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace test_support {
namespace {

std::FILE* temporary_file() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) throw std::system_error(errno, std::generic_category(), "tmpfile");
    return file;
}

}  // namespace

FdRedirect::FdRedirect(int fd, const std::string& path, int flags) : fd_(fd) {
    const int target = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (target < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    point_at(target);
    ::close(target);
}

FdRedirect::FdRedirect(int fd, int target) : fd_(fd) {
    point_at(target);
}

void FdRedirect::point_at(int target) {
    std::fflush(nullptr);
    // Close-on-exec keeps this duplicate out of programs the test starts, while dup2 leaves fd_
    // itself inheritable.
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(target, fd_) < 0)
        throw std::system_error(errno, std::generic_category(), "redirecting a descriptor");
}

void FdRedirect::restore() {
    // -1 means nothing is left to restore, so finish and both destructors can each call this.
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
}

FdCapture::FdCapture(int fd) : file_(temporary_file()), redirect_(fd, ::fileno(file_)) {}

FdCapture::~FdCapture() {
    redirect_.restore();
    std::fclose(file_);
}

std::string FdCapture::finish() {
    redirect_.restore();
    std::string text;
    // The redirected descriptor shares its offset with file_, so reading must first go back to the
    // start.
    std::rewind(file_);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
    return text;
}

}  // namespace test_support
