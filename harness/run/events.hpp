// What the run loop reports to the console driver, one event at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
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
