#include "harness/core/io_error.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "harness/core/posix.hpp"

namespace harness {
namespace {

// A pipe whose writing end is non-blocking and holds only a page, so writes meet a full pipe.
struct NonBlockingPipe {
    int read_end = -1;
    int write_end = -1;

    NonBlockingPipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        read_end = ends[0];
        write_end = ends[1];
        (void)::fcntl(write_end, F_SETPIPE_SZ, 4096);
        (void)::fcntl(write_end, F_SETFL, O_NONBLOCK);
    }
    NonBlockingPipe(const NonBlockingPipe&) = delete;
    NonBlockingPipe& operator=(const NonBlockingPipe&) = delete;
    ~NonBlockingPipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// Reads small pieces with a pause after each, until the end of the pipe or `limit` bytes.
std::string read_slowly(int fd, std::size_t limit) {
    std::string received;
    char buffer[1024];
    while (received.size() < limit) {
        const ssize_t count =
            retry_on_interrupt([fd, &buffer] { return ::read(fd, buffer, sizeof buffer); });
        if (count <= 0) break;
        received.append(buffer, static_cast<std::size_t>(count));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return received;
}

std::string show(const IoResult& result) {
    return result ? result->describe() : "ok";
}

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// A full non-blocking descriptor is waited on, not reported: every byte arrives, in order.
TEST(WriteAllFd, WaitsForASlowReaderOnANonBlockingPipe) {
    NonBlockingPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    ASSERT_NE(::fcntl(pipe.write_end, F_GETFL) & O_NONBLOCK, 0);
    const std::string data = numbered_lines(50000);  // about 390 KB, a hundred times the pipe
    std::string received;
    std::thread reader([&] { received = read_slowly(pipe.read_end, data.size() + 1); });
    const IoResult first = write_all_fd(pipe.write_end, data.data(), data.size() / 2);
    const IoResult second =
        write_all_fd(pipe.write_end, data.data() + data.size() / 2, data.size() - data.size() / 2);
    pipe.close_write();  // the reader sees the end, even after a failed write
    reader.join();
    EXPECT_EQ(show(first), "ok");
    EXPECT_EQ(show(second), "ok");
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

// A reader that goes away while the writer waits ends the wait: the write reports the broken
// pipe instead of waiting for ever.
TEST(WriteAllFd, ReportsABrokenPipeThatBreaksWhileWaiting) {
    void (*const previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    NonBlockingPipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    const std::string data = numbered_lines(50000);
    std::thread reader([&] {
        (void)read_slowly(pipe.read_end, std::size_t{16} * 1024);
        pipe.close_read();
    });
    const IoResult result = write_all_fd(pipe.write_end, data.data(), data.size());
    pipe.close_write();
    reader.join();
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(show(result), IoError{EPIPE}.describe());
}

}  // namespace
}  // namespace harness
