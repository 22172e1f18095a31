// bench_trivial_suite: a suite of trivial passing tests named t00000, t00001, ... (one registered
// test under many names), for timing what the harness costs per test. The count comes from
// KYN_BENCH_TEST_COUNT (default 10000).
//
//     KYN_BENCH_TEST_COUNT=10000 bench_trivial_suite --test-threads 2 > /dev/null
#include <cstdlib>

#include "bench/harness_api.hpp"

namespace {

KT(passes) {}

std::size_t test_count() {
    const char* value = std::getenv("KYN_BENCH_TEST_COUNT");
    return value != nullptr ? std::strtoull(value, nullptr, 10) : 10000;
}

}  // namespace

// The table of the test above, which the build writes from its KT line.
#include "test_table.inc"

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(
        harness::numbered_copies(harness::registered_tests().front(), "t", test_count(), 5));
    return 0;
}
