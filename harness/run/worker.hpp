// Starting one test on a worker thread of its own and running it there with its output
// captured, and joining that worker: the thread seam and the workers' stack size with it.
#pragma once

#include <pthread.h>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/core/finished_test.hpp"
#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"
#include "harness/process/failure.hpp"
#include "harness/run/channel.hpp"

namespace harness {

// The tests of one run, fixed once selected and numbered: a test's number is its index. Shared
// by the run loop, the workers and the records they send, so no test is copied while it runs and
// an abandoned worker never outlives its test.
using TestTable = std::vector<TestCase>;

// The worker thread of one started test, until the run loop joins or abandons it.
class WorkerHandle {
public:
    explicit WorkerHandle(pthread_t thread) : thread_(thread) {}

    // Waits until the worker has ended; false when it ended abnormally (its routine did not
    // return normally, for example a failure after it sent its result). Called once.
    [[nodiscard]] bool join();
    // Lets the worker run on unobserved (fail-fast or a handler error abandoned it). Called once.
    void detach();

private:
    pthread_t thread_;
};

// Starts the tests of one run. Everything that is the same for every test (the settings the
// workers need, the worker threads' attributes, the table and the results channel) is set up
// once here, so that starting a test costs its thread and one allocation.
class TestStarter {
public:
    // Reads KYN_MIN_STACK once (a decimal byte count; anything else, or nothing: 2 MiB); a
    // stack size the system refuses stops the harness, naming the setting.
    TestStarter(const RunOptions& options, std::shared_ptr<const TestTable> tests,
                std::shared_ptr<ResultsChannel> results);
    ~TestStarter();
    TestStarter(const TestStarter&) = delete;
    TestStarter& operator=(const TestStarter&) = delete;

    // Called on the run loop's thread with a test's number. An ignored test (or force_ignore)
    // is reported at once without a thread; a measured benchmark runs on the calling thread;
    // anything else runs on a new worker thread named after the test, whose handle is returned.
    // When the system refuses a thread with EAGAIN the test runs on the calling thread instead;
    // any other refusal stops the harness.
    [[nodiscard]] std::optional<WorkerHandle> start(std::size_t id, bool force_ignore);

    [[nodiscard]] const TestTable& tests() const { return *tests_; }

private:
    std::shared_ptr<const TestTable> tests_;
    std::shared_ptr<ResultsChannel> results_;
    bool capture_;
    std::optional<TimeLimits> time_limits_;
    pthread_attr_t attributes_{};
};

// Called by the run loop right after taking a test's result: waits for its worker (if any) and
// turns a Passed outcome into FailedWithMessage(kFailedAfterSuccess) when the worker ended
// abnormally.
void join_worker(std::optional<WorkerHandle> handle, FinishedTest& result);

// The seam through which worker threads are created; pthread_create unless a test replaces it
// to simulate refusals or abnormal ends. Returns the spawner it replaces.
using ThreadSpawner = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
ThreadSpawner replace_thread_spawner(ThreadSpawner spawner);

}  // namespace harness
