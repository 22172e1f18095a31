// What a started test sends back when it is done: the record the run loop reports and the
// report writers print.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "harness/core/outcome.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// Crosses from a worker thread to the run loop, so it owns everything it carries.
struct FinishedTest {
    std::size_t id = 0;
    TestCase test;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> duration;  // only when the run has time limits
    std::string captured_output;                       // bytes, not necessarily UTF-8
};

}  // namespace harness
