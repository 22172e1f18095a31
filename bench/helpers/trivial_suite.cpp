// bench_trivial_suite: a suite of trivial passing tests named t00000, t00001, ... registered
// from a loop, for timing what the harness costs per test. The count comes from
// KYN_BENCH_TEST_COUNT (default 10000).
//
//     KYN_BENCH_TEST_COUNT=10000 bench_trivial_suite --test-threads 2 > /dev/null
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness_api.hpp"

namespace {

harness::TestResult passes() {
    return harness::TestResult::ok();
}

std::size_t test_count() {
    const char* value = std::getenv("KYN_BENCH_TEST_COUNT");
    return value != nullptr ? std::strtoull(value, nullptr, 10) : 10000;
}

std::vector<harness::TestCase> trivial_table(std::size_t count) {
    std::vector<harness::TestCase> table(count);
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "t%05zu", i);
        table[i].name = name;
        table[i].body = harness::PlainTest{passes};
    }
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(trivial_table(test_count()));
    return 0;
}
