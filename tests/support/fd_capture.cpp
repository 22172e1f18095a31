#include "tests/support/fd_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

std::FILE* temporary_file() {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error(std::string("tmpfile: ") + std::strerror(errno));
    return file;
}

}  // namespace

FdRedirect::FdRedirect(int fd, const std::string& path, int flags) : fd_(fd) {
    const int target = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (target < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    point_at(target);
    ::close(target);
}

FdRedirect::FdRedirect(int fd, int target) : fd_(fd) {
    point_at(target);
}

void FdRedirect::point_at(int target) {
    std::fflush(nullptr);
    saved_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(target, fd_) < 0)
        throw std::runtime_error(std::string("redirecting a descriptor: ") + std::strerror(errno));
}

void FdRedirect::restore() {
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
    std::rewind(file_);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
    return text;
}

}  // namespace test_support
