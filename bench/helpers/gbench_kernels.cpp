// bench_gbench_kernels: the kernels of bench/kernels.hpp under Google Benchmark, to compare with
// the harness's --bench on the same work.
//
//     bench_gbench_kernels --benchmark_format=csv
#include <benchmark/benchmark.h>

#include "bench/kernels.hpp"

namespace {

void kernel_copy_1k(benchmark::State& state) {
    alignas(64) bench_kernels::CopyBlock from{};
    alignas(64) bench_kernels::CopyBlock to{};
    for (auto _ : state) bench_kernels::copy_1k(to, from);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(bench_kernels::kCopyBytes));
}
BENCHMARK(kernel_copy_1k);

void kernel_arith(benchmark::State& state) {
    for (auto _ : state) bench_kernels::arithmetic_loop();
}
BENCHMARK(kernel_arith);

}  // namespace

BENCHMARK_MAIN();
