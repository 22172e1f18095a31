// Helpers shared by the run folder's tests: fake tests and a results channel to read from.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "harness/run/channel.hpp"
#include "harness/run/test_case.hpp"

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

}  // namespace harness::testing_support
