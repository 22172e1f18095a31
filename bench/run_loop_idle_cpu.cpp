// Shows that a run loop waiting for a long test costs no processor time: one test sleeps for a
// while (default 5 s) and the loop waits for it, serially and in parallel (where it also watches
// the Slow deadline). Prints the loop thread's and the whole process's CPU time for each wait.
//
//     run_loop_idle_cpu [SLEEP_MS]
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <thread>

#include "harness/process/capture.hpp"
#include "harness/run/run_loop.hpp"

namespace {

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// User plus system time of the calling thread.
double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void measure(std::size_t threads, std::chrono::milliseconds sleep) {
    const harness::RunOptions options;
    harness::TestCase test;
    test.name = "sleeps";
    test.body = harness::PlainTest{harness::TestCallable<>(harness::TestCallable<>::Object([sleep] {
        std::this_thread::sleep_for(sleep);
        return harness::TestResult::ok();
    }))};
    std::size_t finished = 0;
    const double loop_before = thread_cpu_seconds();
    const double process_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    const harness::IoResult result = harness::run_loop(
        options, threads, {test}, [&finished](harness::RunEvent event) -> harness::IoResult {
            if (std::holds_alternative<harness::Finished>(event)) ++finished;
            return std::nullopt;
        });
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    std::printf("%zu thread(s): waited %.3f s wall; loop thread CPU %.6f s; process CPU %.6f s%s\n",
                threads, wall.count(), thread_cpu_seconds() - loop_before,
                process_cpu_seconds() - process_before,
                result || finished != 1 ? " (run did not complete as expected)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        harness::install_output_routing();
        const std::chrono::milliseconds sleep(argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 5000);
        measure(1, sleep);
        measure(2, sleep);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "run_loop_idle_cpu: %s\n", error.what());
        return 1;
    }
}
