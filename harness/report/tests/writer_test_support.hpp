// Small pieces shared by the JSON and JUnit writer tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string_view>

#include "harness/core/finished_test.hpp"
#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"
#include "harness/report/report.hpp"
#include "harness/term/output.hpp"

namespace harness::writer_test {

// A writer's settings, in the order the console writers' tests name them.
inline WriterSettings settings(bool coloured, std::size_t name_width, bool multi_threaded,
                               std::optional<TimeLimits> time_limits = std::nullopt,
                               bool show_output = false) {
    return {coloured, name_width, multi_threaded, std::move(time_limits), show_output};
}

// The record of one finished test, as the driver hands it to test_finished.
inline FinishedTest finished_test(TestCase test, TestOutcome outcome,
                                  std::optional<std::chrono::nanoseconds> duration = std::nullopt,
                                  std::string_view output = {}) {
    return {0, std::make_shared<const TestCase>(std::move(test)), std::move(outcome), duration,
            CapturedOutput(output)};
}

// Hands a record to a writer as the driver does (the writer may take its output).
inline IoResult pass_record(ReportWriter& writer, FinishedTest record, const RunTally& tally) {
    return writer.test_finished(record, tally);
}

// Keeps every write call apart, and can fail from a given call on.
class RecordingOutput final : public Output {
public:
    IoResult write(std::string_view bytes) override {
        if (fail_from_write && writes.size() >= *fail_from_write) {
            ++failed_writes;
            return IoError{32};  // EPIPE
        }
        writes.emplace_back(bytes);
        return std::nullopt;
    }
    IoResult flush() override {
        ++flushes;
        return std::nullopt;
    }
    [[nodiscard]] std::string text() const {
        std::string all;
        for (const auto& piece : writes) all += piece;
        return all;
    }

    std::vector<std::string> writes;
    std::size_t flushes = 0;
    std::size_t failed_writes = 0;
    std::optional<std::size_t> fail_from_write;  // index of the first write that fails
};

inline TestCase make_test(std::string name, TestKind kind = TestKind::Unit) {
    TestCase test;
    test.name = std::move(name);
    test.kind = kind;
    return test;
}

inline TestCase make_ignored(std::string name, std::optional<std::string> reason,
                             TestKind kind = TestKind::Unit) {
    TestCase test = make_test(std::move(name), kind);
    test.ignored = true;
    test.ignore_reason = std::move(reason);
    return test;
}

inline BenchSummary bench_summary(double median, double min, double max, double sum) {
    BenchSummary summary;
    summary.median = median;
    summary.min = min;
    summary.max = max;
    summary.sum = sum;
    return summary;
}

}  // namespace harness::writer_test

namespace harness {
// Lets test failures show captured bytes as text.
inline void PrintTo(const CapturedOutput& output, std::ostream* os) {
    *os << ::testing::PrintToString(output.str());
}
}  // namespace harness
