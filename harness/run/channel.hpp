// The results channel: many worker threads send, the run loop alone receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "harness/run/events.hpp"

namespace harness {

// An unbounded first-in-first-out queue. Sending never blocks (beyond the short lock); receiving
// sleeps on a condition variable until a value or a deadline arrives, so a waiting run loop costs
// no processor time.
template <class T>
class Channel {
public:
    // Called from any thread; the value is moved in and owned by the channel until received.
    void send(T value) {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            queue_.push_back(std::move(value));
        }
        ready_.notify_one();
    }

    // Called by the single receiver; sleeps until a value is there.
    [[nodiscard]] T receive() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        return take_front();
    }

    // Called by the single receiver; sleeps until a value is there or the deadline has passed.
    // A deadline already past only takes a value that is already there.
    [[nodiscard]] std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !queue_.empty(); }))
            return std::nullopt;
        return take_front();
    }

private:
    T take_front() {
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
};

using ResultsChannel = Channel<FinishedTest>;

// One sending end of the results channel. It shares ownership of the channel, so a worker that
// the run loop abandoned (fail-fast, handler error) can still send after the loop has returned.
class ResultsSender {
public:
    explicit ResultsSender(std::shared_ptr<ResultsChannel> channel)
        : channel_(std::move(channel)) {}

    void send(FinishedTest result) const { channel_->send(std::move(result)); }

private:
    std::shared_ptr<ResultsChannel> channel_;
};

}  // namespace harness
