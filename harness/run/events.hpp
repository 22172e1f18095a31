// What a started test sends back, and what the run loop reports to the console driver.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "harness/run/outcome.hpp"
#include "harness/run/test_case.hpp"

namespace harness {

// Crosses from a worker thread to the run loop, so it owns everything it carries.
struct FinishedTest {
    std::size_t id = 0;
    TestCase test;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> duration;  // only when the run has time limits
    std::string captured_output;                       // bytes, not necessarily UTF-8
};

struct FilteredOutCount {
    std::size_t count = 0;
};
struct Planned {
    std::size_t count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};
struct Started {
    TestCase test;
};
struct Slow {
    TestCase test;
};
struct Finished {
    FinishedTest result;
};
using RunEvent = std::variant<FilteredOutCount, Planned, Started, Slow, Finished>;

}  // namespace harness
