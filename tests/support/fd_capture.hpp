// Descriptor redirection for a scope: what a test (or a child it starts, which inherits the
// descriptor) writes to standard output or error can be kept out of the test log and read back.
#pragma once

#include <cstdio>
#include <string>

namespace test_support {

// Points descriptor `fd` somewhere else until the scope ends (or `restore`). C stdio buffers are
// flushed at both ends, so their bytes land where they were written.
class FdRedirect {
public:
    // Points `fd` at `path`, opened with `flags` (and mode 0600 when created).
    FdRedirect(int fd, const std::string& path, int flags);
    // Points `fd` at the open descriptor `target`, which the caller keeps.
    FdRedirect(int fd, int target);
    ~FdRedirect() { restore(); }
    FdRedirect(const FdRedirect&) = delete;
    FdRedirect& operator=(const FdRedirect&) = delete;

    void restore();

private:
    void point_at(int target);

    int fd_;
    int saved_ = -1;
};

// Sends descriptor `fd` to an unnamed temporary file until `finish`, which puts the descriptor
// back and returns what was written.
class FdCapture {
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    std::string finish();

private:
    std::FILE* file_;
    FdRedirect redirect_;
};

}  // namespace test_support
