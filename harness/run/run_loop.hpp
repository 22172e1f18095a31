// Carries out the tests of one run and reports each step as a RunEvent.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/test_case.hpp"
#include "harness/run/events.hpp"

namespace harness {

// Called on the loop's own thread (the main thread), once per event. An error ends the loop at
// once: running tests are abandoned and the error is returned.
using EventHandler = std::function<IoResult(RunEvent)>;

// Selects, numbers and (with a seed) shuffles the tests, then runs them on up to `threads` worker
// threads (the run's count, resolved once by the console driver; at least 1), then the measured
// benchmarks one by one.
[[nodiscard]] IoResult run_loop(const RunOptions& options, std::size_t threads,
                                std::vector<TestCase> tests, const EventHandler& handler);

}  // namespace harness
