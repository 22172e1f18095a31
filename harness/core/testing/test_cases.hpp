// Builders of the records the harness's tests hand it and read back: test cases as a suite
// registers them (the suite's own three among them), the record a finished test leaves, and
// benchmark figures; and how GoogleTest shows captured bytes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "harness/core/captured_output.hpp"
#include "harness/core/finished_test.hpp"
#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// Lets test failures show captured bytes as text. It stays in namespace harness, beside
// CapturedOutput, because that is where GoogleTest looks for it.
inline void PrintTo(const CapturedOutput& output, std::ostream* os) {
    *os << ::testing::PrintToString(output.str());
}

}  // namespace harness

namespace harness::testing {

// The suite's three tests, and why each is ignored.
inline constexpr std::string_view compute_test = "generated_compute_exchange_graph_runs_end_to_end";
inline constexpr std::string_view host_test = "generated_host_exchange_graph_runs_end_to_end";
inline constexpr std::string_view remote_test = "generated_remote_tile_d2h_runs_end_to_end";
inline constexpr std::string_view card_reason = "requires exclusive access to a physical M730";

// A test of `kind` whose body passes, with nothing else set.
inline TestCase make_test(std::string_view name, TestKind kind = TestKind::Unit) {
    TestCase test;
    test.name = std::string(name);
    test.kind = kind;
    return test;
}

// A unit test that runs `body`.
inline TestCase plain_test(std::string_view name, std::function<TestResult()> body) {
    TestCase test = make_test(name);
    test.body = PlainTest{TestCallable<>(std::move(body))};
    return test;
}

// A benchmark that runs `body`.
inline TestCase benchmark_test(std::string_view name, std::function<TestResult(Bencher&)> body) {
    TestCase test = make_test(name);
    test.body = Benchmark{TestCallable<Bencher&>(std::move(body))};
    return test;
}

// A benchmark as a suite registers one, its name padded in the reports; its body passes.
inline TestCase measured_benchmark(std::string_view name) {
    TestCase test = make_test(name);
    test.body = Benchmark{TestCallable<Bencher&>{+[](Bencher&) { return TestResult::ok(); }}};
    test.pad_name = true;
    return test;
}

inline TestCase ignored_test(std::string_view name, std::optional<std::string> reason,
                             TestKind kind = TestKind::Unit) {
    TestCase test = make_test(name, kind);
    test.ignored = true;
    test.ignore_reason = std::move(reason);
    return test;
}

// One of the suite's three tests, as registered: ignored, with the card reason.
inline TestCase suite_test(std::string_view name) {
    return ignored_test(name, std::string(card_reason), TestKind::Integration);
}

// A test that passes only when its body fails, whatever the failure.
inline TestCase expected_failure_test(std::string_view name) {
    TestCase test = make_test(name);
    test.expected_failure = ExpectedFailure::any_failure();
    return test;
}

// The record of one finished test, as the driver hands it to a report writer.
inline FinishedTest finished_test(TestCase test, TestOutcome outcome,
                                  std::optional<std::chrono::nanoseconds> duration = std::nullopt,
                                  std::string_view output = {}) {
    return {0, std::make_shared<const TestCase>(std::move(test)), std::move(outcome), duration,
            CapturedOutput(output)};
}

// A benchmark's figures, with the ones the reports show set and the rest 0.
inline BenchSummary bench_summary(double median, double min, double max, double sum) {
    BenchSummary summary;
    summary.median = median;
    summary.min = min;
    summary.max = max;
    summary.sum = sum;
    return summary;
}

// A measured outcome whose deviation (max - min) is `spread`.
inline TestOutcome bench_outcome(double median, double spread, std::uint64_t throughput = 0) {
    return TestOutcome::measured(bench_summary(median, 10, 10 + spread, 0), throughput);
}

}  // namespace harness::testing
