// A bounded wait for code that reads a FIFO, so that a reader that blocks fails its test instead
// of hanging it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace harness::testing {

// Runs `body`, which may open `fifo`, on a thread of its own and waits a bounded time for it.
// A body stuck opening or reading the FIFO is then released by opening and closing the FIFO's
// writing end (the body sees the end of the file), so a reader that blocks makes the test fail
// instead of hanging it. Returns the body's result, or nothing when it had to be released.
template <class Result>
std::optional<Result> finishes_unaided(const std::filesystem::path& fifo,
                                       std::function<Result()> body) {
    std::packaged_task<Result()> task(std::move(body));
    std::future<Result> result = task.get_future();
    std::thread thread(std::move(task));
    const bool unaided = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Opens only while the body waits at the other end; that end then sees the FIFO close.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    thread.join();
    if (!unaided) return std::nullopt;
    return result.get();
}

}  // namespace harness::testing
