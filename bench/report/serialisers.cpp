// The serialisers that captured output passes through on its way into a report, timed in this
// process on the same text, against plain copies of it.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "bench/harness_api.hpp"
#include "bench/report/child.hpp"
#include "bench/report/sections.hpp"
#include "bench/report/table.hpp"
#include "bench/sample_output.hpp"

namespace bench_report {

namespace {

// One row of the table: the code to time, its counted rounds and the size it produced. run gets an
// empty result each time and may leave it empty, as the memcpy row does.
struct Serialiser {
    std::string label;
    // Leaves its output in `result` (freed after the clock stops) or elsewhere; returns the
    // output's size.
    std::function<std::size_t(std::string_view text, std::string& result)> run;
    Series seconds;
    // Overwritten in each round, so the last round's size is what the output/input column uses.
    std::size_t output_size = 0;
};

}  // namespace

void serialisers(const Config& config) {
    const std::string input = bench_sample::sample_output(config.serialiser_bytes);
    // Throughput and size ratios use the real length of the input, not the configured one.
    const auto bytes = static_cast<double>(input.size());
    // Filling the string with zeros writes to its pages before the clock runs, so the memcpy row
    // pays no first-touch page faults. It has the input's size, so the copy fits.
    std::string touched(input.size(), '\0');
    std::array<Serialiser, 8> serialisers{
        Serialiser{"copy into fresh memory",
                   [](std::string_view text, std::string& result) {
                       result.assign(text);
                       return result.size();
                   },
                   {},
                   0},
        Serialiser{"memcpy into touched memory",
                   [&touched](std::string_view text, std::string&) {
                       std::memcpy(touched.data(), text.data(), text.size());
                       // The empty asm takes the pointer and clobbers memory, so the compiler must
                       // assume the copied bytes are read and cannot drop the memcpy.
                       asm volatile("" : : "r"(touched.data()) : "memory");
                       return text.size();
                   },
                   {},
                   0},
        Serialiser{"UTF-8 repair (pretty)",
                   [](std::string_view text, std::string& result) {
                       result = harness::repair_utf8(text);
                       return result.size();
                   },
                   {},
                   0},
        Serialiser{"  pretty, byte at a time",
                   [](std::string_view text, std::string& result) {
                       result = harness::reference::repair_utf8(text);
                       return result.size();
                   },
                   {},
                   0},
        Serialiser{"repair + JSON escape (json)",
                   [](std::string_view text, std::string& result) {
                       // A new writer per run, so no state carries over; add and end both fall
                       // inside the timed span.
                       harness::JsonStringWriter writer;
                       writer.add(text, result);
                       writer.end(result);
                       return result.size();
                   },
                   {},
                   0},
        Serialiser{"  json, byte at a time",
                   [](std::string_view text, std::string& result) {
                       harness::reference::append_json_repaired(result, text);
                       return result.size();
                   },
                   {},
                   0},
        Serialiser{"CDATA wrap (junit)",
                   [](std::string_view text, std::string& result) {
                       result = harness::wrap_cdata(text);
                       return result.size();
                   },
                   {},
                   0},
        Serialiser{"  junit, byte at a time",
                   [](std::string_view text, std::string& result) {
                       result = harness::reference::wrap_cdata(text);
                       return result.size();
                   },
                   {},
                   0}};
    // At least 3 counted rounds, so config.rounds = 1 still gives a median of 3; with the warm-up
    // that makes 4 passes.
    const int rounds = config.rounds < 3 ? 3 : config.rounds;
    // Round 0 warms the allocator and the caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (Serialiser& serialiser : serialisers) {
            // Called before the clock starts, so its cost is in no figure.
            exit_if_interrupted();
            // Declared inside the loop so that each run starts without capacity left from the last
            // one; otherwise the fresh-memory rows would reuse touched memory. It is destroyed
            // after taken is computed, which keeps the freeing out of the figure.
            std::string result;
            const auto start = std::chrono::steady_clock::now();
            serialiser.output_size = serialiser.run(input, result);
            const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
            if (round > 0) serialiser.seconds.add(taken.count());
        }
    }

    // Row 0 is the fresh copy; the order of the array matters here.
    const Series& baseline = serialisers[0].seconds;
    Section section("7. Serialising " + mib_text(bytes) +
                    " of captured output in this process (median of " + std::to_string(rounds) +
                    " rounds)");
    section.columns({"", "time", "MiB/s", "output/input", "time/fresh copy"});
    // Each series has at least 3 values and nothing here calls fail, so median() needs no check.
    // For 64 MiB, 0.032 s prints as 2000 MiB/s.
    for (const Serialiser& serialiser : serialisers)
        section.row({serialiser.label,
                     section.median_cell(serialiser.seconds, duration_text, serialiser.label),
                     ratio_text(bytes / (1 << 20) / serialiser.seconds.median()),
                     ratio_text(static_cast<double>(serialiser.output_size) / bytes),
                     Section::ratio_cell(serialiser.seconds, baseline)});
    section.note(
        "the writers serialise into fresh memory, so the fresh copy is the baseline; "
        "the touched-memory copy shows what the page faults of fresh memory cost");
    section.note(
        "byte at a time: the code the serialiser above it replaced, kept as the reference its "
        "tests compare it with");
    section.print();
}

}  // namespace bench_report
