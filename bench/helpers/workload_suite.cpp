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
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness_api.hpp"
#include "bench/kernels.hpp"
#include "bench/sample_output.hpp"

namespace {

using harness::TestResult;

unsigned long long setting(const char* name, unsigned long long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

TestResult sleeps_20ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return TestResult::ok();
}

TestResult sleeps_long() {
    std::this_thread::sleep_for(std::chrono::milliseconds(setting("KYN_BENCH_SLEEP_MS", 5000)));
    return TestResult::ok();
}

TestResult writes_output() {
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

TestResult kernel_copy_1k(harness::Bencher& bencher) {
    alignas(64) bench_kernels::CopyBlock from{};
    alignas(64) bench_kernels::CopyBlock to{};
    bencher.set_bytes(bench_kernels::kCopyBytes);
    bencher.iter([&] { bench_kernels::copy_1k(to, from); });
    return TestResult::ok();
}

TestResult kernel_arith(harness::Bencher& bencher) {
    bencher.iter([] { bench_kernels::arithmetic_loop(); });
    return TestResult::ok();
}

harness::TestCase named(std::string name, harness::TestBody body) {
    harness::TestCase test;
    test.name = std::move(name);
    test.body = std::move(body);
    return test;
}

std::vector<harness::TestCase> workload_table() {
    std::vector<harness::TestCase> table;
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "sleep20ms_%03d", i);
        table.push_back(named(name, harness::PlainTest{sleeps_20ms}));
    }
    table.push_back(named("sleeps_long", harness::PlainTest{sleeps_long}));
    table.push_back(named("writes_output", harness::PlainTest{writes_output}));
    table.push_back(named("kernel_copy_1k", harness::Benchmark{kernel_copy_1k}));
    table.push_back(named("kernel_arith", harness::Benchmark{kernel_arith}));
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(workload_table());
    return 0;
}
