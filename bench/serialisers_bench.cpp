// Throughput of the serialisers that every captured byte of a report passes through, beside the
// byte-at-a-time code they replaced (the reference the tests hold them to), on typical output and
// on the worst cases of each; then the shortest-decimal formatter and the shuffle. Run:
//   build/bench/serialisers_bench
//   build/bench/serialisers_bench --benchmark_filter=json   # one serialiser
// Each figure is bytes of input per second. The program keeps the memory it frees for reuse, so
// the figures are the serialisers' own work, without the page faults of fresh memory that
// bench_report's section 7 includes (on a virtual machine they can cost more than the work); the
// `copy` rows, a copy into such memory, are the floor of every serialiser.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/harness_api.hpp"
#include "bench/sample_output.hpp"
#include "harness/report/decimal.hpp"
#include "harness/run/selection.hpp"

namespace {

// `unit` repeated up to `size` bytes.
std::string repeated(std::string_view unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size) text += unit;
    text.resize(size);
    return text;
}

// The inputs: typical output, and what is worst for some serialiser.
enum class Input { Typical, NonAscii, AllEscapes, AllInvalid, Markup };

std::string input_text(Input input, std::size_t size) {
    switch (input) {
        case Input::Typical:
            return bench_sample::sample_output(size);
        case Input::NonAscii:
            // Valid UTF-8 that is mostly not ASCII: Cyrillic and CJK text, an emoji.
            return repeated(
                "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82 \xE6\xB8\xAC\xE8\xA9\xA6 \xF0\x9F\x98\x80 ",
                size);
        case Input::AllEscapes: {
            // Every byte an escape (JSON), a rendered control (JUnit) or a line break.
            std::string controls;
            for (int byte = 0; byte < 0x20; ++byte) controls.push_back(static_cast<char>(byte));
            return repeated(controls + "\"\\\x7f", size);
        }
        case Input::AllInvalid:
            // Every sequence ill-formed: stray bytes, cut three- and four-byte sequences.
            return repeated("\xFF\x80\xE2\x82\xF0\x9F\x98\xC0", size);
        case Input::Markup:
            // CDATA's own worst case: sections split around "]]>", "<?" and line feeds.
            return repeated("]]><?\n", size);
    }
    return {};
}

// Times `serialise(text) -> size written` on the input, `state.range(0)` bytes of it.
template <class Serialise>
void measure(benchmark::State& state, Input input, Serialise serialise) {
    const std::string text = input_text(input, static_cast<std::size_t>(state.range(0)));
    std::size_t written = 0;
    for ([[maybe_unused]] auto _ : state) written = serialise(text);
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["out/in"] = static_cast<double>(written) / static_cast<double>(text.size());
}

// Each serialiser as a report uses it, and the byte-at-a-time reference it replaced.
void copy(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        std::string out(text);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

void repair(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        const std::string out = harness::repair_utf8(text);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

void repair_reference(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        const std::string out = harness::reference::repair_utf8(text);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

void json(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        std::string out;
        harness::JsonStringWriter writer;
        writer.add(text, out);
        writer.end(out);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

void json_reference(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        std::string out;
        harness::reference::append_json_repaired(out, text);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

void cdata(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        const std::string out = harness::wrap_cdata(text);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

void cdata_reference(benchmark::State& state, Input input) {
    measure(state, input, [](std::string_view text) {
        const std::string out = harness::reference::wrap_cdata(text);
        benchmark::DoNotOptimize(out.data());
        return out.size();
    });
}

// Each serialiser on each input, at 4 KiB and 1 MiB: names like json/typical/1048576.
#define SERIALISER_BENCHMARKS(serialiser)                                                      \
    BENCHMARK_CAPTURE(serialiser, typical, Input::Typical)->Arg(4 << 10)->Arg(1 << 20);        \
    BENCHMARK_CAPTURE(serialiser, non_ascii, Input::NonAscii)->Arg(4 << 10)->Arg(1 << 20);     \
    BENCHMARK_CAPTURE(serialiser, all_escapes, Input::AllEscapes)->Arg(4 << 10)->Arg(1 << 20); \
    BENCHMARK_CAPTURE(serialiser, all_invalid, Input::AllInvalid)->Arg(4 << 10)->Arg(1 << 20); \
    BENCHMARK_CAPTURE(serialiser, markup, Input::Markup)->Arg(4 << 10)->Arg(1 << 20)

SERIALISER_BENCHMARKS(copy);
SERIALISER_BENCHMARKS(repair);
SERIALISER_BENCHMARKS(repair_reference);
SERIALISER_BENCHMARKS(json);
SERIALISER_BENCHMARKS(json_reference);
SERIALISER_BENCHMARKS(cdata);
SERIALISER_BENCHMARKS(cdata_reference);

void shortest_decimal(benchmark::State& state) {
    double value = 0.000123456789;
    for ([[maybe_unused]] auto _ : state) {
        benchmark::DoNotOptimize(harness::shortest_decimal(value));
        value += 0.001;
    }
}
BENCHMARK(shortest_decimal);

void shuffle_order(benchmark::State& state) {
    std::vector<harness::TestCase> tests;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i) {
        harness::TestCase test;
        test.name = "generated_case_" + std::to_string(i) + "_runs_end_to_end";
        tests.push_back(std::move(test));
        order.push_back(i);
    }
    std::uint64_t seed = 1;
    for ([[maybe_unused]] auto _ : state) harness::shuffle_order(seed++, order, tests);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(shuffle_order)->Arg(3)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
    // Large blocks from the heap, and the heap never given back. No other thread runs yet.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);  // NOLINT(concurrency-mt-unsafe)
    mallopt(M_TRIM_THRESHOLD, -1);         // NOLINT(concurrency-mt-unsafe)
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
