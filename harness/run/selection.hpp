// Which tests take part in a run or listing, and in what order they start.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/core/test_case.hpp"

namespace harness {

// Applies the name filters, skip filters, the expected-failure exclusion and the ignored-test
// mode, keeping registration order. Run mode and list mode both use it.
[[nodiscard]] std::vector<TestCase> select_tests(const RunOptions& options,
                                                 std::vector<TestCase> tests);

// Keeps the shard's tests, in order. Sharding comes before shuffling, so every machine splits
// the same list the same way whatever its seed.
[[nodiscard]] std::vector<TestCase> select_shard(std::vector<TestCase> tests, const Shard& shard);

// Turns every Benchmark body into BenchmarkAsTest (run mode, when benchmarks are not measured).
[[nodiscard]] std::vector<TestCase> run_benchmarks_as_tests(std::vector<TestCase> tests);

// The explicit seed, else a clock-derived one when shuffling, else none. Stops the harness with
// "Failed to get system time" when the clock is before 1970.
[[nodiscard]] std::optional<std::uint64_t> choose_seed(const RunOptions& options);

// Reorders test numbers (indices into `tests`) in place, reproducibly for a seed and the names of
// the tests they number, in their current order (SipHash-1-3, keys 0).
void shuffle_order(std::uint64_t seed, std::vector<std::size_t>& order,
                   const std::vector<TestCase>& tests);

// SipHash-1-3 with both keys 0.
[[nodiscard]] std::uint64_t siphash13(std::string_view bytes);

}  // namespace harness
