// Helpers shared by the run folder's tests: fake tests and a results channel to read from.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "harness/core/test_case.hpp"
#include "harness/run/channel.hpp"

namespace harness::testing_support {

inline TestCase plain_test(std::string name, std::function<TestResult()> body) {
    TestCase test;
    test.name = std::move(name);
    test.body = PlainTest{TestCallable<>(std::move(body))};
    return test;
}

inline TestCase passing_test(std::string name) {
    return plain_test(std::move(name), [] { return TestResult::ok(); });
}

inline TestCase benchmark_test(std::string name, std::function<TestResult(Bencher&)> body) {
    TestCase test;
    test.name = std::move(name);
    test.body = Benchmark{TestCallable<Bencher&>(std::move(body))};
    return test;
}

// A results channel that a test reads itself, standing in for the run loop.
struct FakeResults {
    std::shared_ptr<ResultsChannel> channel = std::make_shared<ResultsChannel>();
    [[nodiscard]] ResultsSender sender() const { return ResultsSender(channel); }
};

// A thread spawner whose threads run the worker's routine and then end as if they had failed
// after sending their result (the seam's stand-in for a worker that dies late).
struct Routine {
    void* (*routine)(void*);
    void* argument;
};
inline void* run_then_end_abnormally(void* raw) {
    const Routine routine = *static_cast<Routine*>(raw);
    delete static_cast<Routine*>(raw);
    (void)routine.routine(routine.argument);
    return nullptr;
}
inline int abnormal_end_spawner(pthread_t* thread, const pthread_attr_t* attributes,
                                void* (*routine)(void*), void* argument) {
    return ::pthread_create(thread, attributes, &run_then_end_abnormally,
                            new Routine{routine, argument});
}

}  // namespace harness::testing_support
