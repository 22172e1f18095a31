// The measurements bench_report makes, one printed section each.
#pragma once

#include <cstddef>
#include <string>

namespace bench_report {

struct Config {
    std::string helper_dir;  // where the helper executables are
    int rounds = 5;
    std::size_t tests = 10000;                             // trivial tests per run
    std::size_t capture_bytes = std::size_t{256} << 20;    // written by the capture test
    std::size_t serialiser_bytes = std::size_t{64} << 20;  // serialised in-process
    long idle_sleep_ms = 5000;                             // how long the idle test sleeps
    bool quick = false;

    // The helper's path, or empty (with a line saying so) when it was not built.
    [[nodiscard]] std::string helper(const std::string& name) const;
};

// Wall time and peak memory of trivial tests: harness vs thread floor vs GoogleTest.
void trivial_tests(const Config& config);
// 200 tests sleeping 20 ms on 8 threads: harness and floor against the ideal 0.5 s.
void parallel_efficiency(const Config& config);
// CPU time of the harness while one test sleeps.
void idle_cpu(const Config& config);
// Captured vs uncaptured output of one test, and the memory held per captured byte.
void capture(const Config& config);
// --bench against Google Benchmark on the same kernels.
void bench_against_google_benchmark(const Config& config);
// The report serialisers against a plain copy, in this process. Run it last: a spawned child's
// peak memory figure starts from this process's own peak, which this section raises.
void serialisers(const Config& config);

}  // namespace bench_report
