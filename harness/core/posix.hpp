// Two small pieces every system call site of the harness would otherwise write by hand: the retry
// of a call a signal interrupted, and a descriptor that is closed however its owner is left.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace harness {

// Calls `call` again for as long as it fails with EINTR, and returns its first other result. For
// calls that report failure as -1 with errno set (open, read, poll, waitpid, sem_wait, ...);
// errno is left as the last call set it. Not for a call that must also resume a short transfer
// or shorten its wait as a deadline nears: those loops do more than retry.
template <class Call>
auto retry_on_interrupt(Call&& call) -> decltype(call()) {
    while (true) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// Owns one open descriptor (or none, as -1) and closes it when destroyed or given another. The
// close is not checked: a destructor cannot report it, so an owner whose close can lose data
// closes and reports itself. Move-only, like the descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // The descriptor, or -1; it stays owned here.
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool is_open() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (not retried on EINTR: Linux has released it by then), then
    // owns `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) (void)::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace harness
