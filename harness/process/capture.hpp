// Per-thread capture of what tests print through std::cout and std::cerr, the threads of one
// running test, and the two process-wide hooks that tie them together.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "harness/core/captured_output.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/test_case.hpp"
#include "harness/process/failure.hpp"

namespace harness {

// What the threads of one running test share: its captured output (when capture is on), the
// first failure of a thread the test started, and where a report places a failure that has no
// place of its own. The test's worker makes it current for itself (TestThreadScope); every
// thread the worker starts, and every thread those start, inherits it through the thread-start
// hook and keeps it alive until it ends.
//
// Reference counted: created with one reference, which its creator gives back with release().
class TestContext {
public:
    // The context shares the test with the run's table: a thread of the test may outlive the run
    // loop's hold on it (a pool a test started, a failure after the test ended).
    TestContext(bool capture, std::shared_ptr<const TestCase> test)
        : capture_(capture), test_(std::move(test)) {}

    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    [[nodiscard]] bool captures() const { return capture_; }
    // Async-signal-safe (a crash handler names the test).
    [[nodiscard]] const std::string& test_name() const { return test_->name; }

    // Called by the routing stream buffer on any thread of the test. A failure to allocate
    // propagates (the stream marks itself bad), leaving the bytes captured so far. Until the
    // test starts a thread, only the thread that runs it can append, so the lock is taken only
    // once the buffer is shared: appending then costs a copy and nothing else. False once the
    // test's output has been taken: nobody would read the bytes here any more (a thread the
    // test left running, a pool that outlives it), so the caller writes them to the console.
    [[nodiscard]] bool append(std::string_view bytes) {
        if (!shared_.load(std::memory_order_relaxed)) {
            if (output_taken_) return false;
            output_.append(bytes);
            return true;
        }
        const std::lock_guard<std::mutex> guard(mutex_);
        if (output_taken_) return false;
        output_.append(bytes);
        return true;
    }
    // Called by the thread-start hook on the starting thread, before the new thread exists: from
    // then on every append takes the lock. Threads started later see it through their start.
    void mark_shared() { shared_.store(true, std::memory_order_relaxed); }
    // Moves the captured bytes out, once, when the test's result is sent; later appends are
    // refused.
    [[nodiscard]] CapturedOutput take_output() {
        const std::lock_guard<std::mutex> guard(mutex_);
        output_taken_ = true;
        return std::move(output_);
    }

    // Called when a thread the test started ends by a failure; the first such failure counts.
    // False once the test's failures have been taken (the test has ended): the caller reports
    // it on standard error, since it can no longer fail the test.
    [[nodiscard]] bool record_thread_failure(FailureValue failure);
    // The failure of a thread the test started, if any; taken once, after the body.
    [[nodiscard]] std::optional<FailureValue> take_thread_failure();

    // Writes the report of a failure that escaped code of this test: it names the position of
    // the test's name, as it carries none of its own.
    void report_escaped_failure(std::string_view message) const;

    void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
    // Gives back one reference; the last one destroys the context.
    void release() {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

protected:
    virtual ~TestContext() = default;

private:
    const bool capture_;
    const std::shared_ptr<const TestCase> test_;
    std::atomic<std::size_t> references_{1};
    std::atomic<bool> shared_{false};  // the test has started a thread
    std::mutex mutex_;                 // guards the output (once shared) and the thread failure
    CapturedOutput output_;
    bool output_taken_ = false;
    std::optional<FailureValue> thread_failure_;
    bool failures_taken_ = false;
};

// Makes `test` the calling thread's test for the scope (its output routed into the test's
// buffer when capture is on, its reports named after the test), restoring the thread's previous
// state at the end. The caller keeps the context alive for the scope.
class TestThreadScope {
public:
    explicit TestThreadScope(TestContext& test);
    ~TestThreadScope();
    TestThreadScope(const TestThreadScope&) = delete;
    TestThreadScope& operator=(const TestThreadScope&) = delete;

private:
    TestContext* previous_;
};

// The calling thread's test, or null outside any test. Async-signal-safe.
[[nodiscard]] TestContext* current_test() noexcept;

// Process start-up: std::cout and std::cerr write straight to descriptors 1 and 2 (unbuffered),
// except on threads whose test captures its output.
void install_output_routing();

// Run start, in every run: threads started from a test's thread belong to that test (they print
// into its buffer, and a failure that ends one of them fails the test instead of the process).
void install_thread_start_hook();

// What pthread_create does (harness/process/interposed.hpp): a thread started by a thread of a
// test, once the thread-start hook is installed, belongs to that test and holds an alternate
// signal stack; any other thread starts as the C library (or a sanitizer) starts it.
int create_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                  void* argument) noexcept;

// Run start: where std::cout's bytes go when no test captures them (a thread that outlived its
// test, a pool an earlier test started): standard error while the report owns standard output (a
// machine-readable format with capture on), standard output otherwise.
void send_stray_output_to_standard_error(bool to_standard_error);

// Run start, when capture is on: the failure hook. A failure that ends the whole process first
// writes the failing thread's captured bytes to standard output, with both streams locked, and
// then performs the usual failure reporting.
void install_failure_hook();

// Starts a detached thread of the harness's own (one that watches a child's end, say). It belongs
// to no test, whichever thread starts it: it prints nothing into a test's output and keeps no
// test alive. Returns 0 or the system's error number.
[[nodiscard]] int start_harness_thread(void* (*routine)(void*), void* argument);

// Run end: restores the usual failure reporting. The thread-start hook stays.
void remove_failure_hook();

// Writes straight to a descriptor, under the lock of std::cout's (fd 1) or std::cerr's (fd 2)
// uncaptured writes, so that the reports and uncaptured test output never cut into each other
// and nothing is written after the failure hook has locked the streams. Other descriptors are
// written without a lock. Once the process's end has been claimed (harness/process/early_end.hpp)
// only the claiming thread writes: what any other thread writes to fd 1 or 2 is dropped, as if
// written (a stop signal is followed by nothing).
[[nodiscard]] IoResult write_to_stream(int fd, std::string_view bytes);

// The same for several pieces written in order as one, under one hold of the lock (a line whose
// pieces live in different buffers).
[[nodiscard]] IoResult write_pieces_to_stream(int fd, std::span<const std::string_view> pieces);

// Resets std::cout, std::cerr and std::clog to a clean state (no error flags, default format
// flags, precision, width and fill), so that what one test did to them never reaches the next.
// The streams are shared by every test, so the run loop calls this only while no test runs:
// resetting them under a running test would change its formatting in the middle.
void reset_standard_streams();

// Clears only the error flags of the three streams, which a test that leaves one failed would
// otherwise keep for every test after it, silencing their prints: the run loop calls this at
// every start, with other tests running, whose formatting it leaves alone.
void clear_standard_stream_errors();

// In a process forked from the harness: its one thread runs no test, and writes as a plain
// process does. Async-signal-safe.
void forget_test_in_forked_child() noexcept;

}  // namespace harness
