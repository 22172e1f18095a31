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
#include "harness/core/testing/test_cases.hpp"
#include "harness/report/report.hpp"
#include "harness/term/output.hpp"

namespace harness::writer_test {

// A writer's settings, in the order the console writers' tests name them.
inline WriterSettings settings(bool coloured, std::size_t name_width, bool multi_threaded,
                               std::optional<TimeLimits> time_limits = std::nullopt,
                               bool show_output = false) {
    return {coloured, name_width, multi_threaded, std::move(time_limits), show_output};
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

}  // namespace harness::writer_test
