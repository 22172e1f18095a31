// The run loop's slow-test allowance, and the entry that lets tests shorten it.
#pragma once

#include <chrono>
#include <vector>

#include "harness/run/run_loop.hpp"

namespace harness {

// With more than one test thread, a test still running this long after its start gets one Slow.
inline constexpr std::chrono::seconds kSlowTestAllowance{60};

// run_loop with another allowance than kSlowTestAllowance (tests use a fraction of a second).
[[nodiscard]] IoResult run_loop(const RunOptions& options, std::size_t threads,
                                std::vector<TestCase> tests, const EventHandler& handler,
                                std::chrono::nanoseconds slow_allowance);

}  // namespace harness
