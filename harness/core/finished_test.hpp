// What a started test sends back when it is done: the record the run loop reports and the
// report writers print.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "harness/core/captured_output.hpp"
#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// Crosses from a worker thread to the run loop and on to the report, so it owns what it carries:
// the test (shared with the run's fixed table, never copied), the outcome and the captured bytes
// (moved along, never copied).
struct FinishedTest {
    std::size_t id = 0;
    std::shared_ptr<const TestCase> test;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> duration;  // only when the run has time limits
    CapturedOutput captured_output;                    // bytes, not necessarily UTF-8
};

}  // namespace harness
