// The suite's built-in test table.
#pragma once

#include <vector>

#include "harness/core/test_case.hpp"

namespace harness {

// The three tests in name order, each ignored unless ignored tests are asked for, since the
// runners need the card to themselves. Called once by the entry point, and by tests.
[[nodiscard]] std::vector<TestCase> hardware_e2e_table();

}  // namespace harness
