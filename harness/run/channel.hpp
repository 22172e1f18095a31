// The results channel: many worker threads send, the run loop alone receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "harness/core/finished_test.hpp"

namespace harness {

// A finished test's record on its way to the run loop, in storage that was set aside when the
// test started, so that sending it never allocates: a worker that could not allocate any more
// still reports.
class ResultNode {
public:
    ResultNode(const ResultNode&) = delete;
    ResultNode& operator=(const ResultNode&) = delete;

    FinishedTest result;

    // Gives the node back once the receiver has taken the result out.
    virtual void dispose() noexcept = 0;

protected:
    ResultNode() = default;
    virtual ~ResultNode() = default;

private:
    friend class ResultsChannel;
    ResultNode* next_ = nullptr;
};

// A node the run loop holds; disposed of when it goes.
struct DisposeResult {
    void operator()(ResultNode* node) const noexcept { node->dispose(); }
};
using ReceivedResult = std::unique_ptr<ResultNode, DisposeResult>;

// An unbounded first-in-first-out queue of result nodes. Sending only links a node in under a
// short lock and never blocks; receiving sleeps on a condition variable until a node or a
// deadline arrives, so a waiting run loop costs no processor time. Nodes still queued when the
// channel goes (results of abandoned tests) are disposed of then.
class ResultsChannel {
public:
    ResultsChannel() = default;
    ResultsChannel(const ResultsChannel&) = delete;
    ResultsChannel& operator=(const ResultsChannel&) = delete;
    ~ResultsChannel() {
        while (ResultNode* node = head_) {
            head_ = node->next_;
            node->dispose();
        }
    }

    // Called from any thread; the channel holds the node until it is received.
    void send(ResultNode& node) noexcept {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            node.next_ = nullptr;
            (tail_ != nullptr ? tail_->next_ : head_) = &node;
            tail_ = &node;
        }
        ready_.notify_one();
    }

    // Called by the single receiver; sleeps until a node is there.
    [[nodiscard]] ReceivedResult receive() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return head_ != nullptr; });
        return take_front();
    }

    // Called by the single receiver; sleeps until a node is there or the deadline has passed
    // (null then). A deadline already past only takes a node that is already there.
    [[nodiscard]] ReceivedResult receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return head_ != nullptr; })) return {};
        return take_front();
    }

private:
    ReceivedResult take_front() {
        ResultNode* node = head_;
        head_ = node->next_;
        if (head_ == nullptr) tail_ = nullptr;
        node->next_ = nullptr;
        return ReceivedResult(node);
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    ResultNode* head_ = nullptr;
    ResultNode* tail_ = nullptr;
};

}  // namespace harness
