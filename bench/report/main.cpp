// bench_report: measures the harness side by side with a bare thread floor, GoogleTest and
// Google Benchmark, running the helper executables built next to it with the commands of each
// measurement interleaved over several rounds, and prints medians and ratios. See
// bench/README.md for what each line means.
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/report/child.hpp"
#include "bench/report/others.hpp"
#include "bench/report/sections.hpp"
#include "bench/report/table.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: bench_report [--rounds N] [--tests N] [--quick] [--only NAME,...]\n"
    "\n"
    "  --rounds N     rounds of every measurement (default 5)\n"
    "  --tests N      trivial tests per run (default 10000)\n"
    "  --quick        smoke run in a few seconds: 1 round, 1000 tests, smaller sizes\n"
    "  --only LIST    only these measurements: trivial (wall time and memory), parallel,\n"
    "                 idle, capture, serialisers, bench\n";

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "bench_report: %s\n\n%s", message.c_str(), kUsage.data());
    std::exit(2);
}

// strtoull leaves end at the first character it did not take, so "12x" is refused at the x. Zero
// is refused as well, which lets main use 0 for "not given".
std::size_t positive_number(const char* text, const char* option) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value == 0)
        usage_error(std::string(option) + " needs a positive whole number, not '" + text + "'");
    return static_cast<std::size_t>(value);
}

#if KYN_BENCH_SANITIZED
// The build type is a string literal that the preprocessor joins to its neighbours. Sanitized is
// tested first, so a build that is both sanitized and optimised gets the sanitized wording.
constexpr std::string_view kBuild = "sanitized (" KYN_BENCH_BUILD_TYPE
                                    "): the figures below say little about a plain Release build";
#elif KYN_BENCH_OPTIMISED
constexpr std::string_view kBuild = "optimised (" KYN_BENCH_BUILD_TYPE ")";
#else
constexpr std::string_view kBuild =
    "not optimised (" KYN_BENCH_BUILD_TYPE "): the figures below say little about a Release build";
#endif

// Finds the directory of the running executable, where the helpers are looked for. /proc/self/exe
// works even when the shell found the program through PATH and argv0 holds no directory. readlink
// adds no terminator, so the path is cut to the returned length. "/a/b/bench_report" gives "/a/b",
// and a bare name gives ".".
std::string own_directory(const char* argv0) {
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    path = length > 0 ? path.substr(0, static_cast<std::size_t>(length)) : std::string(argv0);
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string load_average() {
    double load[3] = {};
    // getloadavg returns how many samples it filled in; with fewer than three the line says
    // unknown.
    if (::getloadavg(load, 3) != 3) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return text;
}

}  // namespace

// Reads the options into a Config, prints the conditions of the run, then takes the sections in a
// fixed order, each between two readings of the other processes' load. The closing line sums up
// how many sections were disturbed and how many figures were noisy.
int main(int argc, char** argv) {
    bench_report::prepare_child_handling();
    bench_report::Config config;
    bool quick = false;
    // Kept apart from config until the loop ends, so that an explicit number wins over --quick
    // wherever it stands on the command line.
    std::size_t rounds = 0;
    std::size_t tests = 0;
    std::set<std::string> only;
    // These names must match the section calls below and the list in kUsage: a name accepted here
    // without a section would run nothing and say nothing.
    const std::set<std::string> known{"trivial", "parallel",    "idle",
                                      "capture", "serialisers", "bench"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the following argument by advancing the loop's own i, so an option must call it
        // exactly once. It does not return when the command line ends here.
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--rounds") {
            rounds = positive_number(value(), "--rounds");
        } else if (arg == "--tests") {
            tests = positive_number(value(), "--tests");
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--only") {
            std::string list = value();
            // The <= lets the piece after the last comma be checked even when it is empty: "idle,"
            // has size 5, so start 5 gives an empty name, which is refused. For "idle,bench" the
            // pieces start at 0 and 5, and start then becomes 11, past the size of 10.
            for (std::size_t start = 0; start <= list.size();) {
                std::size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                const std::string name = list.substr(start, comma - start);
                if (known.count(name) == 0) usage_error("unknown measurement '" + name + "'");
                only.insert(name);
                start = comma + 1;
            }
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s", kUsage.data());
            return 0;
        } else {
            usage_error("unknown argument '" + std::string(arg) + "'");
        }
    }
    // The preset replaces the defaults with 1 round, 1000 tests, 16 MiB of captured output, 4 MiB
    // for the serialisers and a sleep of half a second.
    if (quick) {
        config.quick = true;
        config.rounds = 1;
        config.tests = 1000;
        config.capture_bytes = std::size_t{16} << 20;
        config.serialiser_bytes = std::size_t{4} << 20;
        config.idle_sleep_ms = 500;
    }
    // Applied after the preset: --tests 50 --quick runs 1 round of 50 tests.
    if (rounds != 0) config.rounds = static_cast<int>(rounds);
    if (tests != 0) config.tests = tests;
    config.helper_dir = own_directory(argv[0]);

    utsname system{};
    ::uname(&system);
    std::printf(
        "bench_report: the harness beside a bare thread floor, GoogleTest and Google "
        "Benchmark\n");
    std::printf("started %s on %ld processors, %s %s; load average %s\n", now_text().c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), system.sysname, system.release,
                load_average().c_str());
    std::printf("build: %s\n", kBuild.data());
    std::printf(
        "%d round(s), %zu trivial tests%s; within a round the commands of a measurement "
        "alternate; '~' marks a figure whose rounds were over %.0f%% apart\n",
        config.rounds, config.tests, config.quick ? " (quick smoke run)" : "",
        bench_report::kNoisySpread * 100);
    // When standard output is a file or pipe it is fully buffered, and these lines would otherwise
    // stay unseen while the sections run.
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    // Covers the whole run, time between sections included; each section takes a second reading of
    // its own.
    const bench_report::OthersLoad whole_run;
    int disturbed = 0;
    // Runs one measurement unless --only names others. A load of 0.25 exceeds kDisturbedCores
    // (0.1) and counts as disturbed; 0.05 is merely printed. A negative load means unknown: it
    // cannot pass the threshold, and no line is printed for it.
    const auto section = [&](const char* name, void (*measure)(const bench_report::Config&)) {
        if (!only.empty() && only.count(name) == 0) return;
        const bench_report::OthersLoad others;
        measure(config);
        const double cores = others.cores_since();
        if (cores > bench_report::kDisturbedCores) ++disturbed;
        if (cores >= 0)
            std::printf("  other processes kept %s processors busy meanwhile%s\n",
                        bench_report::ratio_text(cores).c_str(),
                        cores > bench_report::kDisturbedCores ? ": DISTURBED" : "");
    };
    // The order is set here, not by --only, which just selects.
    section("trivial", bench_report::trivial_tests);
    section("parallel", bench_report::parallel_efficiency);
    section("idle", bench_report::idle_cpu);
    section("capture", bench_report::capture);
    section("bench", bench_report::bench_against_google_benchmark);
    // Last: it raises this process's peak memory, which children spawned after it would report.
    section("serialisers", bench_report::serialisers);

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const double cores = whole_run.cores_since();
    std::printf("\nfinished in %.0f s; load average %s\n", took.count(), load_average().c_str());
    // A temporary string behind c_str() lives until the end of the full expression, so the pointer
    // chosen by the conditional still holds during printf.
    std::printf(
        "other processes kept %s processors busy on average; %d section(s) disturbed; "
        "%d figure(s) marked '~'%s\n",
        cores >= 0 ? bench_report::ratio_text(cores).c_str() : "an unknown number of", disturbed,
        bench_report::noisy_figures(), disturbed > 0 ? ": rerun when the machine is quiet" : "");
    // Disturbed sections and noisy figures show in the text alone; they do not change the exit
    // status.
    return 0;
}
