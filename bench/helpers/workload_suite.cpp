// bench_workload_suite: the tests that bench_report picks by name to time one aspect of the
// harness each.
//
//   sleep20ms_000 .. sleep20ms_199  each sleeps 20 ms (parallel efficiency: filter sleep20ms_)
//   sleeps_long                     sleeps KYN_BENCH_SLEEP_MS (default 5000) ms
//   writes_output                   writes KYN_BENCH_OUTPUT_BYTES (default 256 MiB) through
//                                   std::cout in 4 KiB pieces
//   kernel_copy_1k, kernel_arith    benchmarks of the kernels in bench/kernels.hpp
//
//     bench_workload_suite --exact writes_output --show-output > /dev/null
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness_api.hpp"
#include "bench/kernels.hpp"
#include "bench/sample_output.hpp"

KYN_SUITE(in_source_order);

namespace {

using harness::TestResult;

unsigned long long setting(const char* name, unsigned long long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

KT(sleeps_20ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return TestResult::ok();
}

KT(sleeps_long) {
    std::this_thread::sleep_for(std::chrono::milliseconds(setting("KYN_BENCH_SLEEP_MS", 5000)));
    return TestResult::ok();
}

KT(writes_output) {
    constexpr std::size_t kPiece = 4096;
    const std::string piece = bench_sample::sample_output(kPiece);
    const auto total = static_cast<std::size_t>(setting("KYN_BENCH_OUTPUT_BYTES", 256 << 20));
    for (std::size_t written = 0; written < total; written += kPiece)
        std::cout.write(piece.data(),
                        static_cast<std::streamsize>(std::min(kPiece, total - written)));
    std::cout.flush();
    // A stream that went bad would make the run look fast; fail instead.
    if (!std::cout) KYN_FAIL("std::cout refused the output");
    return TestResult::ok();
}

KT(kernel_copy_1k, benchmark) {
    alignas(64) bench_kernels::CopyBlock from{};
    alignas(64) bench_kernels::CopyBlock to{};
    bencher.set_bytes(bench_kernels::kCopyBytes);
    bencher.iter([&] { bench_kernels::copy_1k(to, from); });
    return TestResult::ok();
}

KT(kernel_arith, benchmark) {
    bencher.iter([] { bench_kernels::arithmetic_loop(); });
    return TestResult::ok();
}

}  // namespace

// The table of the tests above, which the build writes from their KT lines.
#include "test_table.inc"

// sleeps_20ms runs 200 times, as sleep20ms_000 to sleep20ms_199.
int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    std::vector<harness::TestCase> table;
    for (harness::TestCase& test : harness::registered_tests()) {
        if (test.name != "sleeps_20ms") {
            table.push_back(std::move(test));
            continue;
        }
        for (harness::TestCase& copy : harness::numbered_copies(test, "sleep20ms_", 200, 3))
            table.push_back(std::move(copy));
    }
    harness::run_builtin_suite(std::move(table));
    return 0;
}
