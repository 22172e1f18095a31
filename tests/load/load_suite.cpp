// harness_load: a suite built on the harness for load tests. It registers any number of tests,
// each printing lines that name the test, the printing thread and a sequence number, from its
// own thread or from many threads it starts at once; some of them fail. The project's load
// tests run it in every report format and check that each test's output comes back whole, its
// own, and in order per thread.
//
// The tests are load_0000, load_0001, ... and all behave alike, as the environment says:
//
//   KYN_LOAD_TESTS       number of tests (default 1)
//   KYN_LOAD_THREADS     threads each test starts, all printing at once; 0: the test prints from
//                        its own thread (default 0)
//   KYN_LOAD_LINES       lines each printing thread writes (default 1); a comma-separated list
//                        gives test i the value at position i modulo the list's length
//   KYN_LOAD_LINE_BYTES  length of each line, line feed included, at least the length of its
//                        label plus two (default 32)
//   KYN_LOAD_FAIL_EVERY  K: test i fails, after printing, when i % K == K - 1 (default 0: none)
//
// Line s of thread t of test load_0007 reads "load_0007 t3 #s " and then one letter, chosen by
// s, repeated up to the line's length, so that a line cut short, lengthened or swapped shows.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "harness/driver/entry.hpp"
#include "harness/process/failure.hpp"
#include "harness/run/registration.hpp"

namespace {

using harness::TestResult;

// The environment's settings; the suite stops with status 2 on a value that is not a number.
unsigned long setting(const char* name, unsigned long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0') {
        std::fprintf(stderr, "harness_load: %s is not a number: %s\n", name, text);
        std::exit(2);
    }
    return value;
}

std::vector<unsigned long> line_counts() {
    const char* text = std::getenv("KYN_LOAD_LINES");
    std::vector<unsigned long> counts;
    std::string list = text != nullptr ? text : "1";
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        char* stop = nullptr;
        counts.push_back(std::strtoul(item.c_str(), &stop, 10));
        if (item.empty() || *stop != '\0') {
            std::fprintf(stderr, "harness_load: KYN_LOAD_LINES is not a list of numbers: %s\n",
                         list.c_str());
            std::exit(2);
        }
        start = end + 1;
    }
    return counts;
}

// What test number i prints, and whether it fails.
struct Printing {
    std::string name;
    unsigned long threads = 0;
    unsigned long lines = 0;
    unsigned long line_bytes = 0;
    bool fails = false;
};

// The run's tests as the environment asks for them, read once, before the first test starts.
const std::vector<Printing>& plan() {
    static const std::vector<Printing> tests = [] {
        const unsigned long count = setting("KYN_LOAD_TESTS", 1);
        const unsigned long threads = setting("KYN_LOAD_THREADS", 0);
        const unsigned long line_bytes = setting("KYN_LOAD_LINE_BYTES", 32);
        const unsigned long fail_every = setting("KYN_LOAD_FAIL_EVERY", 0);
        const std::vector<unsigned long> lines = line_counts();
        std::vector<Printing> planned;
        for (unsigned long i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "load_%04lu", i);
            planned.push_back({name, threads, lines[i % lines.size()], line_bytes,
                               fail_every != 0 && i % fail_every == fail_every - 1});
        }
        return planned;
    }();
    return tests;
}

void print_lines(const Printing& test, unsigned long thread) {
    std::string line;
    for (unsigned long sequence = 0; sequence < test.lines; ++sequence) {
        line = test.name + " t" + std::to_string(thread) + " #" + std::to_string(sequence) + " ";
        if (line.size() + 1 < test.line_bytes)
            line.append(test.line_bytes - 1 - line.size(), static_cast<char>('a' + sequence % 26));
        line.push_back('\n');
        // One write per line: a line from another thread may come before or after it, never
        // inside it.
        std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
        // Let the test's other threads in after each line, so that their lines interleave
        // even on a machine with few processors.
        if (test.threads > 1) std::this_thread::yield();
    }
}

// Every test of the suite is this one under the name of its number (load_0007), which its
// thread bears, and which picks its part of the plan.
KT(prints_lines) {
    const std::string& name = harness::current_thread_name();
    const Printing& test = plan().at(std::stoul(name.substr(name.find('_') + 1)));
    if (test.threads == 0) {
        print_lines(test, 0);
    } else {
        std::latch start(static_cast<std::ptrdiff_t>(test.threads));
        std::vector<std::thread> threads;
        for (unsigned long thread = 0; thread < test.threads; ++thread) {
            threads.emplace_back([&test, &start, thread] {
                start.arrive_and_wait();
                print_lines(test, thread);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    if (test.fails) return TestResult::failure(test.name + " fails as asked");
    return TestResult::ok();
}

}  // namespace

// The table of the test above, which the build writes from its KT line.
#include "test_table.inc"

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    const std::size_t count = plan().size();
    harness::run_builtin_suite(
        harness::numbered_copies(harness::registered_tests().front(), "load_", count, 4));
    return 0;
}
