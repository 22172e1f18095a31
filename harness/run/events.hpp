// What the run loop reports to the console driver, one event at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "harness/core/finished_test.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

struct FilteredOutCount {
    std::size_t count = 0;
};
struct Planned {
    std::size_t count = 0;
    std::optional<std::uint64_t> shuffle_seed;
};
// The test stays in the run's table; the handler reads it during the call.
struct Started {
    const TestCase& test;
};
struct Slow {
    const TestCase& test;
};
struct Finished {
    FinishedTest result;
};
using RunEvent = std::variant<FilteredOutCount, Planned, Started, Slow, Finished>;

}  // namespace harness
