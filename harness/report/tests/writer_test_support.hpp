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

}  // namespace harness::writer_test
