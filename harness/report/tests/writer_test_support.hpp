// Small pieces shared by the JSON and JUnit writer tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/run/outcome.hpp"
#include "harness/run/test_case.hpp"
#include "harness/term/output.hpp"

namespace harness::writer_test {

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
