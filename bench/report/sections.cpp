/*
 * Times helper executables as child processes and prints each comparison as a table. A section
 * function looks up its helpers, describes the commands as Variants and hands pointers to them to
 * run_rounds, which fills their Series round by round. The function then turns medians, ratios or
 * minima into Section cells and prints. A failed child leaves its reason in the Series, so one
 * broken command shows up as a cell and a note while other rows still get figures. The Google
 * Benchmark section takes its figures from the children's stdout and not from the clock.
 */
#include "bench/report/sections.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/report/child.hpp"
#include "bench/report/table.hpp"

namespace bench_report {

namespace {

using std::chrono::seconds;

// One command timed in every round.
struct Variant {
    std::string label;
    Command command;
    // Seconds for wall and cpu, bytes for rss, one value per successful round; a failure in any
    // round makes all three unusable.
    Series wall;
    Series cpu;
    Series rss;
    std::function<void(const std::string&)> read_output;  // gets stdout when set

    Variant(std::string name, std::string program, std::vector<std::string> args,
            std::vector<std::string> env, seconds limit)
        : label(std::move(name)),
          command{std::move(program), std::move(args), std::move(env), limit, false} {}
};

void show_progress(const std::string& what, int round, int rounds) {
    // Carriage returns only make sense on a terminal, so a redirected stderr gets no progress
    // text.
    if (::isatty(STDERR_FILENO) == 0) return;
    // round counts from 0 and is shown from 1; round == rounds means finished, and blanks
    // overwrite the line. Besides the name, the text has 13 fixed characters plus the digits of
    // both numbers, so 24 leaves room for 11 digits.
    if (round < rounds)
        std::fprintf(stderr, "\r%s: round %d of %d ", what.c_str(), round + 1, rounds);
    else
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(what.size()) + 24, "");
}

// Runs every variant once per round, in the given order, so that a disturbance hits all of
// them alike instead of one whole series.
void run_rounds(const std::string& what, const std::vector<Variant*>& order, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        show_progress(what, round, rounds);
        // The caller's pointers must stay valid for the whole call, as the results are written
        // straight into its Variants.
        for (Variant* variant : order) {
            const ChildResult result = run_child(variant->command);
            if (!result.ok()) {
                const std::string problem = describe(variant->command) + ": " + result.problem;
                // All three series get the problem because none has a figure for this round. The
                // variant is still run in later rounds, but the stored problem keeps its series
                // unusable: four good rounds and one bad one print as failed.
                variant->wall.fail(problem);
                variant->cpu.fail(problem);
                variant->rss.fail(problem);
                continue;
            }
            variant->wall.add(result.wall);
            variant->cpu.add(result.cpu);
            variant->rss.add(result.max_rss);
            if (variant->read_output) variant->read_output(result.stdout_text);
        }
    }
    show_progress(what, rounds, rounds);
}

std::string threads_label(int threads) {
    return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

double launcher_peak_rss() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is in KiB on Linux, hence the factor of 1024 to get the bytes mib_text expects. It
    // is a high-water mark and never falls during the life of the process.
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

std::string rounds_text(int rounds) {
    return rounds == 1 ? "1 round" : "median of " + std::to_string(rounds) + " rounds";
}

const std::vector<std::string> kJsonFormat{"-Z", "unstable-options", "--format", "json"};
const std::vector<std::string> kJunitFormat{"-Z", "unstable-options", "--format", "junit"};
constexpr std::string_view kExperimental = "KYN_EXPERIMENTAL_BUILD=1";

// first is a copy, so a shared base such as thread_args can be extended several times without
// changing.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

std::string Config::helper(const std::string& name) const {
    const std::string path = helper_dir + "/" + name;
    // X_OK asks whether this process may execute the file, so one without execute permission is
    // treated as absent too. Callers read the empty result as a sign to skip.
    if (::access(path.c_str(), X_OK) == 0) return path;
    std::printf("\n(skipped a measurement: %s was not built)\n", path.c_str());
    return {};
}

void trivial_tests(const Config& config) {
    const std::string suite = config.helper("bench_trivial_suite");
    const std::string floor = config.helper("bench_thread_floor");
    const std::string gtest = config.helper("bench_gtest_trivial");
    // All three lookups come first, so each absent helper gets its line. Only the suite and the
    // floor are essential; without GoogleTest its columns show a dash.
    if (suite.empty() || floor.empty()) return;
    const std::string count = std::to_string(config.tests);
    // The count goes to the harness and GoogleTest through the environment and to the floor as its
    // first argument; both must come from the same config.tests for the comparison to hold.
    const std::string count_env = "KYN_BENCH_TEST_COUNT=" + count;
    const seconds limit{300};

    struct PerThreads {
        int threads;
        Variant pretty;
        Variant json;
        Variant floor;
    };
    std::vector<PerThreads> runs;
    for (const int threads : {1, 2, 4}) {
        const std::vector<std::string> thread_args{"--test-threads", std::to_string(threads)};
        runs.push_back(
            PerThreads{threads, Variant("harness pretty", suite, thread_args, {count_env}, limit),
                       Variant("harness json", suite, joined(thread_args, kJsonFormat),
                               {count_env, std::string(kExperimental)}, limit),
                       Variant("floor", floor, {count, std::to_string(threads)}, {}, limit)});
    }
    Variant gtest_pretty("gtest", gtest, {}, {count_env}, limit);
    Variant gtest_json("gtest json", gtest, {"--gtest_brief=1", "--gtest_output=json:/dev/null"},
                       {count_env}, limit);

    // Pointers are taken only now that runs is complete, since a later push_back could reallocate
    // it and leave them dangling. With three thread counts and GoogleTest present, a round has 3 *
    // 3 + 2 = 11 child runs.
    std::vector<Variant*> order;
    for (PerThreads& run : runs) {
        order.push_back(&run.pretty);
        order.push_back(&run.floor);
        order.push_back(&run.json);
    }
    if (!gtest.empty()) {
        order.push_back(&gtest_pretty);
        order.push_back(&gtest_json);
    }
    run_rounds("trivial tests", order, config.rounds);

    const auto per_test = [&config](double seconds_taken) {
        return duration_text(seconds_taken / static_cast<double>(config.tests));
    };
    Section time("1. " + count + " trivial passing tests, output to /dev/null: wall time (" +
                 rounds_text(config.rounds) + ")");
    time.columns({"format, threads", "harness", "per test", "floor", "extra per test", "gtest",
                  "harness/floor", "harness/gtest"});
    Section memory("2. Peak memory (max RSS) of the same runs (" + rounds_text(config.rounds) +
                   ")");
    memory.columns({"format, threads", "harness", "gtest", "harness/gtest"});
    for (const bool json : {false, true}) {
        const Variant& gtest_run = json ? gtest_json : gtest_pretty;
        for (PerThreads& run : runs) {
            const Variant& harness_run = json ? run.json : run.pretty;
            const std::string label =
                std::string(json ? "json, " : "pretty, ") + threads_label(run.threads);
            // A difference of two medians, shared out per test: 0.50 s against a floor of 0.30 s
            // gives 0.20 s / 10000 = 20.0 us. It comes out negative if the floor was the slower
            // one.
            std::string extra = "-";
            if (harness_run.wall.usable() && run.floor.wall.usable())
                extra = per_test(harness_run.wall.median() - run.floor.wall.median());
            // GoogleTest has no threads: its figure stands in every row of its format.
            time.row({label, time.median_cell(harness_run.wall, duration_text, "harness " + label),
                      harness_run.wall.usable() ? per_test(harness_run.wall.median()) : "-",
                      time.median_cell(run.floor.wall, duration_text,
                                       "floor, " + threads_label(run.threads)),
                      extra, time.median_cell(gtest_run.wall, duration_text, gtest_run.label),
                      Section::ratio_cell(harness_run.wall, run.floor.wall),
                      Section::ratio_cell(harness_run.wall, gtest_run.wall)});
            memory.row({label, memory.median_cell(harness_run.rss, mib_text, "harness " + label),
                        memory.median_cell(gtest_run.rss, mib_text, gtest_run.label),
                        Section::ratio_cell(harness_run.rss, gtest_run.rss)});
        }
    }
    time.note(
        "floor: only create, name and join a thread (2 MiB stack) and write one line per "
        "test; gtest runs its tests serially (json rows: --gtest_brief=1 "
        "--gtest_output=json:/dev/null)");
    memory.note("a spawned child's peak RSS counts this launcher's own peak at spawn time (" +
                mib_text(launcher_peak_rss()) + "), so no figure here reads below it");
    time.print();
    memory.print();
}

void parallel_efficiency(const Config& config) {
    const std::string suite = config.helper("bench_workload_suite");
    const std::string floor = config.helper("bench_thread_floor");
    if (suite.empty() || floor.empty()) return;
    constexpr int kTests = 200;
    constexpr int kThreads = 8;
    // In seconds: 200 * 0.020 / 8 = 0.5. The 20 ms also appears in the test name filter, the
    // floor's last argument and the title, so all four have to change together.
    constexpr double kIdeal = kTests * 0.020 / kThreads;
    // The harness picks its tests by the name filter, so kTests has to match the number of
    // sleep20ms_ tests in the suite; only the floor is told the count.
    Variant harness("harness", suite, {"--test-threads", std::to_string(kThreads), "sleep20ms_"},
                    {}, seconds{60});
    Variant bare("floor", floor, {std::to_string(kTests), std::to_string(kThreads), "20"}, {},
                 seconds{60});
    run_rounds("parallel efficiency", {&harness, &bare}, config.rounds);

    Section section("3. Parallel efficiency: " + std::to_string(kTests) +
                    " tests sleeping 20 ms on " + std::to_string(kThreads) + " threads, ideal " +
                    duration_text(kIdeal) + " (" + rounds_text(config.rounds) + ")");
    section.columns({"", "wall", "ideal/actual"});
    for (const Variant* variant : {&harness, &bare})
        section.row({variant->label,
                     section.median_cell(variant->wall, duration_text, variant->label),
                     variant->wall.usable() ? ratio_text(kIdeal / variant->wall.median()) : "-"});
    section.row({"harness/floor", Section::ratio_cell(harness.wall, bare.wall), ""});
    section.print();
}

void idle_cpu(const Config& config) {
    const std::string suite = config.helper("bench_workload_suite");
    const std::string floor = config.helper("bench_thread_floor");
    if (suite.empty() || floor.empty()) return;
    const std::string sleep = std::to_string(config.idle_sleep_ms);
    // A minute on top of the sleep, so that a longer configured sleep does not run into the limit:
    // 5000 ms gives 5 + 60 = 65 s. The integer division drops a part second, which the minute
    // covers.
    const seconds limit{config.idle_sleep_ms / 1000 + 60};
    Variant serial("harness, 1 thread", suite, {"--test-threads", "1", "--exact", "sleeps_long"},
                   {"KYN_BENCH_SLEEP_MS=" + sleep}, limit);
    Variant parallel("harness, 2 threads", suite, {"--test-threads", "2", "--exact", "sleeps_long"},
                     {"KYN_BENCH_SLEEP_MS=" + sleep}, limit);
    Variant bare("floor", floor, {"1", "1", sleep}, {}, limit);
    // One round: the figure is near zero or it is not, and each round costs the whole sleep.
    run_rounds("idle CPU", {&serial, &parallel, &bare}, 1);

    Section section("4. CPU time (user + system) while one test sleeps " +
                    duration_text(static_cast<double>(config.idle_sleep_ms) / 1000) + " (1 round)");
    section.columns({"", "wall", "CPU", "CPU/wall", "CPU/floor CPU"});
    // The single round gives a spread of 0, so no figure here can be marked noisy. As an example
    // of CPU/wall, 0.01 s of CPU over 5 s is 0.002, printed as 0.20%. The floor's last cell
    // compares it with itself.
    for (const Variant* variant : {&serial, &parallel, &bare})
        section.row({variant->label,
                     section.median_cell(variant->wall, duration_text, variant->label),
                     section.median_cell(variant->cpu, duration_text, variant->label + " CPU"),
                     variant->wall.usable() && variant->cpu.usable()
                         ? percent_text(variant->cpu.median() / variant->wall.median())
                         : "-",
                     Section::ratio_cell(variant->cpu, bare.cpu)});
    section.note(
        "CPU includes process start-up and exit; a run loop that spun would show "
        "CPU/wall near 100% on one of its threads");
    section.print();
}

void capture(const Config& config) {
    const std::string suite = config.helper("bench_workload_suite");
    if (suite.empty()) return;
    const double bytes = static_cast<double>(config.capture_bytes);
    const std::string size_env = "KYN_BENCH_OUTPUT_BYTES=" + std::to_string(config.capture_bytes);
    const std::vector<std::string> test{"--exact", "writes_output", "--show-output"};
    const seconds limit{300};
    const std::string experimental(kExperimental);
    Variant uncaptured("no capture, pretty", suite, joined(test, {"--no-capture"}), {size_env},
                       limit);
    // Capture alone: the test passes, so without --show-output nothing of it is written.
    Variant not_shown("captured, not shown", suite, {"--exact", "writes_output"}, {size_env},
                      limit);
    Variant pretty("captured, pretty", suite, test, {size_env}, limit);
    Variant json("captured, json", suite, joined(test, kJsonFormat), {size_env, experimental},
                 limit);
    Variant junit("captured, junit", suite, joined(test, kJunitFormat), {size_env, experimental},
                  limit);
    // The empty runs repeat the pretty, json and junit commands with zero bytes to write, which
    // gives the memory each format needs before any output is held.
    const std::string nothing = "KYN_BENCH_OUTPUT_BYTES=0";
    Variant empty_pretty("empty, pretty", suite, test, {nothing}, limit);
    Variant empty_json("empty, json", suite, joined(test, kJsonFormat), {nothing, experimental},
                       limit);
    Variant empty_junit("empty, junit", suite, joined(test, kJunitFormat), {nothing, experimental},
                        limit);
    run_rounds(
        "capture",
        {&uncaptured, &not_shown, &pretty, &json, &junit, &empty_pretty, &empty_json, &empty_junit},
        config.rounds);

    Section section("5. One test writing " + mib_text(bytes) +
                    " through std::cout in 4 KiB pieces, to /dev/null, --show-output unless "
                    "said (" +
                    rounds_text(config.rounds) + ")");
    section.columns({"", "wall", "MiB/s", "time/no capture", "peak RSS", "RSS per captured byte"});
    // Each run is paired with the empty run of its own format, whose peak is subtracted from it.
    // The first two are pretty runs too and share empty_pretty.
    const std::array<std::pair<Variant*, Variant*>, 5> rows{
        std::pair{&uncaptured, &empty_pretty}, std::pair{&not_shown, &empty_pretty},
        std::pair{&pretty, &empty_pretty}, std::pair{&json, &empty_json},
        std::pair{&junit, &empty_junit}};
    for (const auto& [run, empty] : rows) {
        const bool timed = run->wall.usable();
        // Dividing the extra peak by the bytes written gives the copies held in memory: 520 MiB
        // against 8 MiB empty, for 256 MiB of output, is 512 / 256 = 2.00.
        std::string held = "-";
        if (run->rss.usable() && empty->rss.usable())
            held = ratio_text((run->rss.median() - empty->rss.median()) / bytes);
        section.row({run->label, section.median_cell(run->wall, duration_text, run->label),
                     timed ? ratio_text(bytes / (1 << 20) / run->wall.median()) : "-",
                     Section::ratio_cell(run->wall, uncaptured.wall),
                     section.median_cell(run->rss, mib_text, run->label + " RSS"), held});
    }
    section.note(
        "RSS per captured byte: (peak RSS - peak RSS of the same run writing nothing) / " +
        mib_text(bytes) + "; the empty runs peaked at " +
        (empty_pretty.rss.usable() ? mib_text(empty_pretty.rss.median()) : "-") + " (pretty), " +
        (empty_json.rss.usable() ? mib_text(empty_json.rss.median()) : "-") + " (json), " +
        (empty_junit.rss.usable() ? mib_text(empty_junit.rss.median()) : "-") + " (junit)");
    section.print();
}

namespace {

// The figure of `kernel` in the harness's pretty report ("test NAME ... bench: 1,234.56 ns/iter").
bool harness_figure(const std::string& report, const std::string& kernel, double& nanoseconds) {
    // The space after the name keeps a kernel whose name merely starts the same from matching.
    std::size_t line = report.find("test " + kernel + " ");
    if (line == std::string::npos) return false;
    const std::size_t label = report.find("bench:", line);
    if (label == std::string::npos) return false;
    std::string digits;
    // Skips the 6 characters of "bench:" and reads up to the n of ns/iter, dropping blanks and
    // thousands separators, so " 1,234.56 " becomes "1234.56".
    for (std::size_t at = label + 6; at < report.size() && report[at] != 'n'; ++at)
        if (report[at] != ',' && report[at] != ' ') digits += report[at];
    char* end = nullptr;
    nanoseconds = std::strtod(digits.c_str(), &end);
    // strtod must have used the whole text; an empty or partly numeric one is rejected, and the
    // caller then ignores nanoseconds.
    return !digits.empty() && *end == '\0';
}

// The real time of `kernel` in Google Benchmark's CSV output ("name",iterations,real_time,
// cpu_time,time_unit,...), in nanoseconds.
bool google_figure(const std::string& csv, const std::string& kernel, double& nanoseconds) {
    // Both quotes and the comma are part of the search, so only a row with exactly this name
    // matches.
    const std::size_t line = csv.find("\"" + kernel + "\",");
    if (line == std::string::npos) return false;
    std::vector<std::string> fields;
    std::string field;
    // Splits this one row at its commas and drops the quotes. The row
    // "kernel_arith",1000,2.5,2.4,us gives a real time of 2.5 in field 2 and the unit us in field
    // 4, hence 2.5 * 1e3 = 2500 ns.
    for (std::size_t at = line; at < csv.size() && csv[at] != '\n'; ++at) {
        if (csv[at] == ',') {
            fields.push_back(field);
            field.clear();
        } else if (csv[at] != '"') {
            field += csv[at];
        }
    }
    fields.push_back(field);
    if (fields.size() < 5) return false;
    static const std::map<std::string, double> kScale{
        {"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
    const auto scale = kScale.find(fields[4]);
    if (scale == kScale.end()) return false;
    nanoseconds = std::strtod(fields[2].c_str(), nullptr) * scale->second;
    return true;
}

}  // namespace

void bench_against_google_benchmark(const Config& config) {
    const std::string suite = config.helper("bench_workload_suite");
    const std::string google = config.helper("bench_gbench_kernels");
    if (suite.empty() || google.empty()) return;
    // These names must occur in both helpers' output and start with kernel_, the filter given to
    // the harness.
    const std::array<std::string, 2> kernels{"kernel_copy_1k", "kernel_arith"};
    std::map<std::string, Series> ours;
    std::map<std::string, Series> theirs;
    Variant harness("harness --bench", suite, {"--bench", "kernel_"}, {}, seconds{120});
    std::vector<std::string> google_args{"--benchmark_format=csv"};
    if (config.quick) google_args.emplace_back("--benchmark_min_time=0.05");
    Variant gbench("Google Benchmark", google, google_args, {}, seconds{120});
    // run_rounds passes on stdout_text, so both commands must be told to keep it before the rounds
    // start.
    harness.command.keep_stdout = true;
    gbench.command.keep_stdout = true;
    // Called once per successful round and adds one figure, or one problem, for each kernel. It
    // captures locals by reference, which works because run_rounds finishes before they go out of
    // scope.
    harness.read_output = [&](const std::string& report) {
        for (const std::string& kernel : kernels) {
            double figure = 0;
            if (harness_figure(report, kernel, figure))
                ours[kernel].add(figure);
            else
                ours[kernel].fail("no figure for " + kernel + " in the harness's report");
        }
    };
    gbench.read_output = [&](const std::string& csv) {
        for (const std::string& kernel : kernels) {
            double figure = 0;
            if (google_figure(csv, kernel, figure))
                theirs[kernel].add(figure);
            else
                theirs[kernel].fail("no figure for " + kernel + " in Google Benchmark's output");
        }
    };
    run_rounds("bench", {&harness, &gbench}, config.rounds);

    Section section(
        "6. --bench against Google Benchmark on the same kernels (minimum of " +
        (config.rounds == 1 ? std::string("1 round") : std::to_string(config.rounds) + " rounds") +
        ", and spread between rounds)");
    section.columns({"kernel", "harness min", "gbench min", "harness/gbench", "harness spread",
                     "gbench spread"});
    for (const std::string& kernel : kernels) {
        Series& mine = ours[kernel];
        Series& other = theirs[kernel];
        // A child that failed never reached read_output, so its reason is copied from wall to the
        // kernel's series. fail keeps the first problem, so an earlier parsing problem stays.
        for (const Variant* run : {&harness, &gbench})
            if (!run->wall.problem().empty())
                (run == &harness ? mine : other).fail(run->wall.problem());
        const auto min_cell = [&section, &kernel](const Series& series) {
            if (!series.problem().empty()) section.note(kernel + ": " + series.problem());
            return series.usable() ? nanoseconds_text(series.min()) : "failed";
        };
        // Relative to the minimum, unlike Series::spread, which divides by the median: rounds of
        // 100, 104 and 120 ns give 20% here and 19% there. One round has no spread and shows a
        // dash.
        const auto spread_cell = [&config](const Series& series) {
            return series.usable() && config.rounds > 1
                       ? percent_text((series.max() - series.min()) / series.min())
                       : "-";
        };
        section.row({kernel, min_cell(mine), min_cell(other),
                     mine.usable() && other.usable() ? ratio_text(mine.min() / other.min()) : "-",
                     spread_cell(mine), spread_cell(other)});
    }
    section.note(
        "harness: median of its samples per run; Google Benchmark: mean time of its run; "
        "spread: (max - min) / min over the rounds");
    section.print();
}

}  // namespace bench_report
