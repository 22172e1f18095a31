// Throughput of the serialisers that every captured byte of a report passes through, and of the
// shuffle. Run: build/bench/serialisers_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness/core/utf8.hpp"
#include "harness/report/decimal.hpp"
#include "harness/report/json.hpp"
#include "harness/report/xml.hpp"
#include "harness/run/selection.hpp"

namespace {

// Typical captured output: mostly ASCII lines, some UTF-8, a stray invalid byte and an escape.
std::string captured_output(std::size_t size) {
    const std::string line =
        "step 17 of the exchange: tile 1471 sent 1024 bytes \xC3\xA9 \"ok\"\t\n";
    std::string text;
    while (text.size() < size) text += line;
    text[size / 2] = '\xFF';
    text[size / 3] = '\x1B';
    text.resize(size);
    return text;
}

void BM_RepairUtf8(benchmark::State& state) {
    const std::string input = captured_output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(harness::repair_utf8(input));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RepairUtf8)->Arg(4 << 10)->Arg(1 << 20);

void BM_EscapeJson(benchmark::State& state) {
    const std::string input = captured_output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(harness::escape_json(input));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EscapeJson)->Arg(4 << 10)->Arg(1 << 20);

void BM_WrapCdata(benchmark::State& state) {
    const std::string input = captured_output(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(harness::wrap_cdata(input));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WrapCdata)->Arg(4 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_ShortestDecimal(benchmark::State& state) {
    double value = 0.000123456789;
    for (auto _ : state) {
        benchmark::DoNotOptimize(harness::shortest_decimal(value));
        value += 0.001;
    }
}
BENCHMARK(BM_ShortestDecimal);

void BM_ShuffleOrder(benchmark::State& state) {
    std::vector<harness::TestCase> tests;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i) {
        harness::TestCase test;
        test.name = "generated_case_" + std::to_string(i) + "_runs_end_to_end";
        tests.push_back(std::move(test));
        order.push_back(i);
    }
    std::uint64_t seed = 1;
    for (auto _ : state) harness::shuffle_order(seed++, order, tests);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ShuffleOrder)->Arg(3)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
