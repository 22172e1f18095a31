// The process's invariants over randomized schedules. Each schedule, drawn from a seed, picks what
// the runner does (exits 0 or not, sleeps, ignores SIGTERM, starts a helper, daemons, one five
// deep, one that keeps forking, reads standard input), which tests run (pass, fail, launch the
// runner, fork, end the process with exit(), _exit() or err(), abort, overflow their stack, leave
// a thread printing), how the run ends (by itself, fail-fast, the runner time limit, a stop signal
// to the suite or its group, SIGQUIT, SIGKILL to the group, Ctrl-Z then fg, Ctrl-Z then kill -9),
// the report format and the thread count. After each run:
//
// - the status is what the table of expected statuses (expected_end) says;
// - no process of the run is alive once the grace periods are over;
// - standard output is a whole report, or, after an early end, holds no summary, and nothing of
//   the suite's was written after a stop or kill was sent (standard error neither, but for the
//   crash line of SIGQUIT);
// - the log file holds no line for a test that did not finish.
//
// A failing schedule prints its seed and plan, and the run stops there (KYN_SOAK_KEEP_GOING=1 goes
// on, to count the failing seeds). CI runs the seeds 1 to kDefaultSchedules; KYN_SOAK_SCHEDULES=N
// runs N of them from KYN_SOAK_FIRST_SEED (default 1), and KYN_SOAK_SEED=S replays one.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/run_mark.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::RunMark;
using test_support::RunningProgram;

const std::string trials = KYN_TRIALS_PATH;
constexpr int kDefaultSchedules = 40;
constexpr int kGraceMs = 300;
constexpr int kPatienceMs = 30'000;
// A test that ends the process waits for the go file (KYN_TRIALS_GO), which is never created when
// the schedule sends an end itself (that end decides), created after SIGCONT when the schedule
// stops and continues the run, and at once otherwise.

// What a schedule draws from: the seed's own generator, with draws of our own (the standard
// distributions may differ between libraries; a seed must mean one plan everywhere).
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t below(std::uint64_t bound) { return engine_() % bound; }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T& one_of(const std::vector<T>& values) {
        return values[below(values.size())];
    }

private:
    std::mt19937_64 engine_;
};

enum class Ending {
    ByItself,
    FailFast,
    TimeLimit,
    StopToSuite,
    StopToGroup,
    QuitToSuite,
    KillGroup,
    StopThenContinue,
    StopThenKill,
};

const char* ending_name(Ending ending) {
    switch (ending) {
        case Ending::ByItself:
            return "by itself";
        case Ending::FailFast:
            return "fail-fast";
        case Ending::TimeLimit:
            return "runner time limit";
        case Ending::StopToSuite:
            return "stop signal to the suite";
        case Ending::StopToGroup:
            return "stop signal to the group";
        case Ending::QuitToSuite:
            return "SIGQUIT to the suite";
        case Ending::KillGroup:
            return "SIGKILL to the group";
        case Ending::StopThenContinue:
            return "Ctrl-Z then fg";
        case Ending::StopThenKill:
            return "Ctrl-Z then kill -9";
    }
    return "?";
}

// A test that ends the whole process, and how.
struct Ender {
    std::string test;  // a trial
    std::string how;   // KYN_TRIALS_END_HOW, for ends_the_process_as_asked
};

struct Schedule {
    std::uint64_t seed = 0;
    std::vector<std::string> tests;  // trials, by name
    std::string runner_steps;
    bool runner_fails = false;  // exits with a status other than 0, or is killed
    std::optional<Ender> ender;
    Ending ending = Ending::ByItself;
    int stop_signal = 0;
    std::string format = "pretty";
    int threads = 1;

    [[nodiscard]] bool launches_runner() const {
        return std::any_of(tests.begin(), tests.end(), [](const std::string& test) {
            return test == "launches_runner" || test == "aborts_when_its_runner_fails";
        });
    }
    [[nodiscard]] bool has(const std::string& test) const {
        return std::find(tests.begin(), tests.end(), test) != tests.end();
    }

    [[nodiscard]] std::string plan() const {
        std::ostringstream text;
        text << "seed " << seed << " (replay with KYN_SOAK_SEED=" << seed << "):\n  tests:";
        for (const std::string& test : tests) text << ' ' << test;
        text << "\n  runner: " << runner_steps << (runner_fails ? " (fails)" : "") << "\n";
        if (ender) text << "  ends the process: " << ender->test << ' ' << ender->how << "\n";
        text << "  ending: " << ending_name(ending);
        if (stop_signal != 0) text << " (signal " << stop_signal << ")";
        text << "\n  format " << format << ", " << threads << " thread(s)\n";
        return text.str();
    }
};

Schedule draw_schedule(std::uint64_t seed) {
    Draw draw(seed);
    Schedule s;
    s.seed = seed;
    s.format = draw.one_of<std::string>({"pretty", "terse", "json", "junit"});
    s.threads = static_cast<int>(1 + draw.below(3));
    s.ending = static_cast<Ending>(draw.below(9));
    if (s.ending == Ending::StopToSuite || s.ending == Ending::StopToGroup)
        s.stop_signal = draw.one_of<int>({SIGINT, SIGTERM, SIGHUP});

    const std::vector<std::string> plain = {"passes_after", "fails_plainly",
                                            "forks_and_stops_helper", "leaves_a_thread_printing",
                                            "sleeps_then_passes"};
    for (const std::string& test : plain) {
        if (draw.chance(40)) s.tests.push_back(test);
    }
    // An end the test sends comes while the runner sleeps, so every such schedule launches one.
    const bool sends_an_end = s.ending != Ending::ByItself && s.ending != Ending::FailFast &&
                              s.ending != Ending::TimeLimit;
    if (sends_an_end || draw.chance(70)) s.tests.emplace_back("launches_runner");
    // At most one test that ends the process, so that the table can say which end comes first;
    // none with fail-fast, which could end the run before it starts.
    const bool may_end = s.ending != Ending::FailFast;
    if (may_end && draw.chance(30)) {
        s.ender = draw.one_of<Ender>({{"ends_the_process_as_asked", "exit:0"},
                                      {"ends_the_process_as_asked", "exit:3"},
                                      {"ends_the_process_as_asked", "exit:256"},
                                      {"ends_the_process_as_asked", "_exit:0"},
                                      {"ends_the_process_as_asked", "_Exit:5"},
                                      {"ends_the_process_as_asked", "err:2"},
                                      {"ends_the_process_as_asked", "errx:0"},
                                      {"aborts_after_sleep", ""},
                                      {"overflows_its_stack", ""}});
        s.tests.push_back(s.ender->test);
    } else if (may_end && draw.chance(30)) {
        s.tests.emplace_back("aborts_when_its_runner_fails");
    }
    if (s.ending == Ending::FailFast && !s.has("fails_plainly"))
        s.tests.emplace_back("fails_plainly");
    if (s.tests.empty()) s.tests.emplace_back("passes_after");

    // The runner: what it starts, then it says it is asleep, sleeps, and ends.
    std::string steps;
    const bool long_runner = s.ending != Ending::ByItself && s.ending != Ending::FailFast &&
                             s.ending != Ending::StopThenContinue;
    if (draw.chance(25)) steps += "ignore:15,";
    if (draw.chance(30)) steps += "helper:30000,";
    if (draw.chance(30)) steps += "daemon:30000,";
    if (draw.chance(20)) steps += "deep:30000,";
    if (draw.chance(20)) steps += "stubborn:30000,";
    if (draw.chance(20)) steps += "read:in,";
    // A run stopped and continued is still running when stopped: its runner sleeps long enough.
    const int sleep_ms = long_runner ? 30000 : s.ending == Ending::StopThenContinue ? 1500 : 200;
    steps += "print:asleep,sleep:" + std::to_string(sleep_ms);
    s.runner_fails = s.ending == Ending::TimeLimit;
    if (!long_runner) {
        const int end = static_cast<int>(draw.below(4));
        if (end == 1) steps += ",exit:3";
        if (end == 2) steps += ",signal:9";
        s.runner_fails = end == 1 || end == 2;
    }
    s.runner_steps = steps;
    return s;
}

// How the suite must end.
struct Ended {
    bool by_signal = false;
    int number = 0;
    friend bool operator==(const Ended&, const Ended&) = default;
};

std::string describe(const Ended& ended) {
    return ended.by_signal ? "killed by signal " + std::to_string(ended.number)
                           : "exit status " + std::to_string(ended.number);
}

// The table of expected statuses. A kill or a stop decides (it is sent before any test could end
// the process); otherwise the test that ends the process does, then a runner's test that aborts,
// then whether any test failed.
Ended expected_end(const Schedule& s) {
    switch (s.ending) {
        case Ending::KillGroup:
        case Ending::StopThenKill:
            return {true, SIGKILL};
        case Ending::StopToSuite:
        case Ending::StopToGroup:
            return {true, s.stop_signal};
        case Ending::QuitToSuite:
            return {true, SIGQUIT};
        default:
            break;
    }
    if (s.ender) {
        if (s.ender->test == "aborts_after_sleep") return {true, SIGABRT};
        if (s.ender->test == "overflows_its_stack") return {true, SIGSEGV};
        const int status = std::atoi(s.ender->how.c_str() + s.ender->how.find(':') + 1);
        return {false, (status & 0xFF) == 0 ? 101 : (status & 0xFF)};
    }
    const bool runner_runs = s.launches_runner();
    if (s.has("aborts_when_its_runner_fails") && s.runner_fails) return {true, SIGABRT};
    const bool failed = s.has("fails_plainly") || (runner_runs && s.runner_fails);
    return {false, failed ? 101 : 0};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Whether standard output is a whole report of the format.
std::optional<std::string> whole_report_fault(const Schedule& s, const std::string& out) {
    if (s.format == "pretty" || s.format == "terse") {
        if (!contains(out, "\ntest result: ")) return "no summary";
        if (out.size() < 2 || out.substr(out.size() - 2) != "\n\n")
            return "not ended after the summary";
        return std::nullopt;
    }
    std::vector<std::string> reader;
    if (s.format == "json") {
        // Every line an object, the last the suite's end.
        const std::string whole = R"(split("\n") | map(select(length > 0) | fromjson) | last | )"
                                  R"(.type == "suite" and (.event == "ok" or .event == "failed"))";
        reader = {"/usr/bin/jq", "-e", "-s", "-R", whole};
    } else {
        reader = {"/usr/bin/xmllint", "--noout", "-"};
    }
    ProgramOptions input;
    input.input = out;
    const ProgramRun read = test_support::run_program(reader.front(), reader, input);
    if (read.exit_code() != 0) return s.format + " does not read back whole: " + read.err;
    return std::nullopt;
}

void run_schedule(const Schedule& s) {
    SCOPED_TRACE(s.plan());
    const test_support::TempDir dir("soak");
    const std::string log = (dir.path() / "log").string();
    const RunMark mark;
    ProgramOptions options;
    options.own_process_group = true;
    options.env["KYN_RUNNER_GRACE_MS"] = std::to_string(kGraceMs);
    options.env["KYN_SIM_HOST_EXCHANGE"] = s.runner_steps;
    options.env["KYN_TRIALS_SLEEP_MS"] = "200";
    const std::string go = (dir.path() / "go").string();
    options.env["KYN_TRIALS_GO"] = go;
    options.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    if (s.ender && !s.ender->how.empty()) options.env["KYN_TRIALS_END_HOW"] = s.ender->how;
    if (s.ending == Ending::TimeLimit) options.env["KYN_RUNNER_TIMEOUT"] = "1";
#ifdef KYN_SANITIZED
    // A test that ends the process may leave a finished test thread that the run loop had not
    // joined yet; ThreadSanitizer would call that a leak and change the status, though nothing
    // is wrong with a process that ends mid-run.
    const char* tsan_options = std::getenv("TSAN_OPTIONS");
    options.env["TSAN_OPTIONS"] =
        std::string(tsan_options != nullptr ? tsan_options : "") + " report_thread_leaks=0";
#endif
    mark.add_to(options);

    // The experimental options (--format json or junit, --fail-fast) are allowed in every run.
    std::vector<std::string> args = {
        trials, "--logfile",        log,        "--test-threads", std::to_string(s.threads),
        "-Z",   "unstable-options", "--format", s.format};
    if (s.ending == Ending::FailFast) args.emplace_back("--fail-fast");
    args.emplace_back("--exact");
    args.insert(args.end(), s.tests.begin(), s.tests.end());
    const bool sends = s.ending != Ending::ByItself && s.ending != Ending::FailFast &&
                       s.ending != Ending::TimeLimit;
    if (!sends) test_support::write_file(go, "");
    RunningProgram run(trials, args, options);

    // What the suite had written when a stop or a kill was sent: nothing may follow.
    std::optional<std::size_t> out_at_end;
    std::optional<std::size_t> err_at_end;
    std::optional<std::string> log_at_end;
    if (sends) {
        ASSERT_TRUE(
            run.wait_for_output("asleep\n", s.format == "json" || s.format == "junit", kPatienceMs))
            << run.out() << run.err();
        run.read_until_quiet(100, kPatienceMs);
        const bool stopping = s.ending != Ending::StopThenContinue;
        if (stopping) {
            out_at_end = run.out().size();
            err_at_end = run.err().size();
            log_at_end = test_support::read_file(log);
        }
        switch (s.ending) {
            case Ending::StopToSuite:
                ::kill(run.pid(), s.stop_signal);
                break;
            case Ending::StopToGroup:
                ::kill(-run.pid(), s.stop_signal);
                break;
            case Ending::QuitToSuite:
                ::kill(run.pid(), SIGQUIT);
                break;
            case Ending::KillGroup:
                ::kill(-run.pid(), SIGKILL);
                break;
            case Ending::StopThenContinue:
            case Ending::StopThenKill:
                ::kill(-run.pid(), SIGTSTP);
                ASSERT_TRUE(run.wait_until_stopped(kPatienceMs));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ::kill(-run.pid(), s.ending == Ending::StopThenKill ? SIGKILL : SIGCONT);
                if (s.ending == Ending::StopThenContinue) test_support::write_file(go, "");
                break;
            default:
                break;
        }
    }
    const std::optional<int> status = run.wait(kPatienceMs);
    ASSERT_TRUE(status.has_value()) << "the run did not end\n" << run.out() << run.err();
    const Ended ended =
        WIFSIGNALED(*status) ? Ended{true, WTERMSIG(*status)} : Ended{false, WEXITSTATUS(*status)};
    const Ended expected = expected_end(s);
#ifdef KYN_SANITIZED
    // A sanitizer reports a stack overflow its own way and decides the status.
    const bool sanitizer_decides = s.ender && s.ender->test == "overflows_its_stack";
#else
    const bool sanitizer_decides = false;
#endif
    if (!sanitizer_decides) {
        EXPECT_EQ(ended, expected) << describe(ended) << ", expected " << describe(expected) << "\n"
                                   << run.out() << run.err();
    }

    const std::string log_text = test_support::read_file(log);
    if (out_at_end) {
        EXPECT_EQ(run.out().substr(*out_at_end), "") << "written after the end was sent";
        std::string err_after = run.err().substr(*err_at_end);
        if (s.ending == Ending::QuitToSuite) {
            EXPECT_EQ(err_after, "error: the process was ended with signal 3 (SIGQUIT)\n");
        } else {
            EXPECT_EQ(err_after, "") << "written after the end was sent";
        }
        EXPECT_EQ(log_text, *log_at_end) << "logged after the end was sent";
    } else if (!expected.by_signal &&
               (expected.number == 0 || (expected.number == 101 && !s.ender))) {
        if (const auto fault = whole_report_fault(s, run.out()))
            ADD_FAILURE() << *fault << "\n" << run.out();
    } else {
        EXPECT_FALSE(contains(run.out(), "test result:")) << run.out();
    }
    if (s.ender) {
        EXPECT_FALSE(contains(log_text, " " + s.ender->test + "\n")) << log_text;
    }

    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kGraceMs + 2000);
    while (!mark.processes().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(mark.processes(), std::vector<int>{}) << "a process of the run outlived it";
}

std::optional<std::uint64_t> setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::strtoull(value, nullptr, 10);
}

TEST(Soak, RandomSchedulesKeepTheInvariants) {
    if (const auto seed = setting("KYN_SOAK_SEED")) {
        run_schedule(draw_schedule(*seed));
        return;
    }
    const std::uint64_t first = setting("KYN_SOAK_FIRST_SEED").value_or(1);
    const std::uint64_t count = setting("KYN_SOAK_SCHEDULES").value_or(kDefaultSchedules);
    const bool keep_going = setting("KYN_SOAK_KEEP_GOING").value_or(0) != 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        run_schedule(draw_schedule(seed));
        if (::testing::Test::HasFailure() && !keep_going) break;  // its seed and plan are above
    }
}

}  // namespace
