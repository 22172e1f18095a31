/*
 * Runs the loop with small fake tests and compares the exact sequence of events it sends. Recorder
 * turns each event into a short line and can return an error at a chosen one, which is how handler
 * failures are tried. Events begin with the filtered and planned counts, then come starts and
 * finishes, with a slow warning between them where one is due. One thread selects the serial loop
 * and more select the parallel one, so several tests cover both. Where timing matters, gates and
 * latches hold a fake test until the wanted moment, and closures of tests that may be abandoned
 * share ownership of them.
 */
#include "harness/run/run_loop.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness/core/testing/test_cases.hpp"
#include "harness/process/capture.hpp"
#include "harness/process/failure.hpp"
#include "harness/run/bench.hpp"
#include "harness/run/run_loop_timing.hpp"
#include "harness/run/testing/thread_seam.hpp"
#include "harness/run/worker.hpp"

namespace harness {
namespace {

using testing::abnormal_end_spawner;

using namespace std::chrono_literals;
using testing::benchmark_test;
using testing::make_test;
using testing::plain_test;

// The word each outcome has in a recorded line. Only FailedWithMessage carries its text along, so
// a plain failure and one with a message can be told apart.
std::string outcome_word(const TestOutcome& outcome) {
    switch (outcome.kind) {
        case TestOutcome::Kind::Passed:
            return "ok";
        case TestOutcome::Kind::Failed:
            return "FAILED";
        case TestOutcome::Kind::FailedWithMessage:
            return "FAILED(" + outcome.message + ")";
        case TestOutcome::Kind::Ignored:
            return "ignored";
        case TestOutcome::Kind::Measured:
            return "bench";
        case TestOutcome::Kind::TimeLimitExceeded:
            return "TIME";
    }
    // The switch has no default, so a compiler can warn about an unlisted kind; this return serves
    // values outside the enumeration.
    return "?";
}

// Records every event as a short line; can fail on a chosen event to test handler errors.
struct Recorder {
    std::vector<std::string> events;
    // Full results, kept beside the lines for tests that look at ids or padding.
    std::vector<FinishedTest> finished;
    // Optional extra step that runs before the event is recorded; it may be left empty.
    std::function<void(const RunEvent&)> on_event;
    // Counts from 1, as it is compared with the number of lines after the new one is added. The
    // default is out of reach, so no event fails.
    std::size_t fail_at = SIZE_MAX;

    // The returned handler holds a pointer to this recorder, which must stay in place and alive
    // until the loop has returned.
    EventHandler handler() {
        return [this](RunEvent event) -> IoResult {
            if (on_event) on_event(event);
            // The line is built first because the next step moves the result out of the event, and
            // describe still needs its test and outcome.
            events.push_back(describe(event));
            if (auto* result = std::get_if<Finished>(&event))
                finished.push_back(std::move(result->result));
            // The failing event is already recorded here, so it shows as the last line of the
            // list.
            if (events.size() == fail_at) return IoError{EPIPE};
            return std::nullopt;
        };
    }

    static std::string describe(const RunEvent& event) {
        if (const auto* e = std::get_if<FilteredOutCount>(&event))
            return "filtered " + std::to_string(e->count);
        if (const auto* e = std::get_if<Planned>(&event))
            return "planned " + std::to_string(e->count) +
                   (e->shuffle_seed ? " seed " + std::to_string(*e->shuffle_seed) : "");
        if (const auto* e = std::get_if<Started>(&event)) return "started " + e->test.name;
        if (const auto* e = std::get_if<Slow>(&event)) return "slow " + e->test.name;
        // Finished is the one kind left at this point. std::get throws for another alternative, so
        // a new event type needs its own branch above.
        const auto& finished = std::get<Finished>(event).result;
        return "finished " + finished.test->name + " " + outcome_word(finished.outcome);
    }

    [[nodiscard]] long count(const std::string& line) const {
        return std::count(events.begin(), events.end(), line);
    }
    // A missing line gives the size of the list, which is greater than every real index.
    [[nodiscard]] std::size_t index_of(const std::string& line) const {
        return static_cast<std::size_t>(std::find(events.begin(), events.end(), line) -
                                        events.begin());
    }
};

using Lines = std::vector<std::string>;

// A gate that a fake test waits at until the test code opens it (with a generous safety limit,
// so that a fault shows as a failed test rather than a hung one).
class Gate {
public:
    void open() {
        {
            // The flag changes under the mutex, so a waiter cannot check it and then miss the
            // notification.
            const std::lock_guard<std::mutex> guard(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping, so a gate opened early lets the test straight
        // through. The result is false if 60 seconds pass with the gate still closed.
        return changed_.wait_for(lock, 60s, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class RunLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_output_routing(); }
};

TEST_F(RunLoop, SerialLoopRunsEachTestOnItsNamedWorkerInOrder) {
    // Each test writes its own slot, so a slot that stays empty shows that its body did not run.
    std::vector<std::string> seen_names(3);
    std::vector<TestCase> tests;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string name = std::string("serial_") + static_cast<char>('a' + i);
        tests.push_back(plain_test(name, [&seen_names, i] {
            seen_names[i] = current_thread_name();
            return i == 1 ? TestResult::failure("b fails") : TestResult::ok();
        }));
    }
    // An ignored test still gets its started and finished events, but no worker runs its body: the
    // third name stays empty.
    tests[2].ignored = true;
    Recorder recorder;
    EXPECT_EQ(run_loop(RunOptions{}, 1, tests, recorder.handler()), std::nullopt);
    EXPECT_EQ(recorder.events,
              (Lines{"filtered 0", "planned 3", "started serial_a", "finished serial_a ok",
                     "started serial_b", "finished serial_b FAILED", "started serial_c",
                     "finished serial_c ignored"}));
    EXPECT_EQ(seen_names, (Lines{"serial_a", "serial_b", ""}));
}

TEST_F(RunLoop, NoSelectedTestsSendsOnlyTheCounts) {
    RunOptions options;
    options.filters = {"nothing matches this"};
    Recorder recorder;
    // Both tests are counted as filtered out and none is planned, so no start or finish follows.
    EXPECT_EQ(run_loop(options, 2, {make_test("a"), make_test("b")}, recorder.handler()),
              std::nullopt);
    EXPECT_EQ(recorder.events, (Lines{"filtered 2", "planned 0"}));
}

TEST_F(RunLoop, ParallelLoopStartsNTestsAndNeverRunsMoreAtOnce) {
    // Two arrivals are needed, so a loop that ran just one test at a time would hang here instead
    // of passing.
    std::latch both_first_running(2);
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    const auto track = [&](bool meet) {
        const int now = ++running;
        int seen = most_running.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
        // once the stored value is at least now.
        while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
        }
        // The first two tests only get past this together, so they must run at once.
        if (meet) both_first_running.arrive_and_wait();
        // Counted down before the body returns, so a test started in answer to this result cannot
        // be counted together with it.
        --running;
        return TestResult::ok();
    };
    std::vector<TestCase> tests;
    tests.reserve(5);
    for (int i = 0; i < 5; ++i)
        tests.push_back(
            plain_test("par_" + std::to_string(i), [&track, i] { return track(i < 2); }));
    Recorder recorder;
    EXPECT_EQ(run_loop(RunOptions{}, 2, tests, recorder.handler()), std::nullopt);
    ASSERT_GE(recorder.events.size(), 4U);
    EXPECT_EQ(recorder.events[2], "started par_0");
    EXPECT_EQ(recorder.events[3], "started par_1");
    // With two threads both places are taken after two starts, so the next event has to be a
    // finish. Which of the two finishes first is left open.
    EXPECT_EQ(recorder.events[4].rfind("finished ", 0), 0U);
    // Two count events, then a start and a finish for each of the five tests.
    EXPECT_EQ(recorder.events.size(), 2U + 5U * 2U);
    EXPECT_LE(most_running.load(), 2);
    // Starts keep queue order.
    std::vector<std::string> starts;
    // The prefix "started " is 8 characters long, so substr(8) leaves the bare name. Finishes are
    // skipped because their order depends on scheduling.
    for (const std::string& line : recorder.events)
        if (line.rfind("started ", 0) == 0) starts.push_back(line.substr(8));
    EXPECT_EQ(starts, (Lines{"par_0", "par_1", "par_2", "par_3", "par_4"}));
}

TEST_F(RunLoop, FailFastSerialStopsAfterTheFirstFailure) {
    RunOptions options;
    options.fail_fast = true;
    // Makes the last entry a measured benchmark, to show that fail-fast stops those as well. All
    // four tests count as planned, yet neither ff_c nor ff_bench starts.
    options.run_benchmarks = true;
    Recorder recorder;
    EXPECT_EQ(run_loop(options, 1,
                       {make_test("ff_a"),
                        plain_test("ff_b", [] { return TestResult::failure("stop here"); }),
                        make_test("ff_c"),
                        benchmark_test("ff_bench", [](Bencher&) { return TestResult::ok(); })},
                       recorder.handler()),
              std::nullopt);
    EXPECT_EQ(recorder.events, (Lines{"filtered 0", "planned 4", "started ff_a", "finished ff_a ok",
                                      "started ff_b", "finished ff_b FAILED"}));
}

TEST_F(RunLoop, FailFastParallelAbandonsRunningTests) {
    RunOptions options;
    options.fail_fast = true;
    // Shared ownership matters here: the loop returns while the blocker is still waiting, so its
    // worker may use the gate and the latch after this function's own variables are gone.
    auto gate = std::make_shared<Gate>();
    auto blocker_done = std::make_shared<std::latch>(1);
    Recorder recorder;
    // The blocker occupies one of the two workers and cannot finish, so the failure arrives first.
    // The loop then returns without waiting for the blocker and without starting the third test.
    const IoResult result =
        run_loop(options, 2,
                 {plain_test("blocker",
                             [gate, blocker_done] {
                                 gate->wait();
                                 blocker_done->count_down();
                                 return TestResult::ok();
                             }),
                  plain_test("fails_fast", [] { return TestResult::failure("fail"); }),
                  make_test("never_started")},
                 recorder.handler());
    EXPECT_EQ(result, std::nullopt);
    // The blocker has a start but no finish, since its result is not waited for.
    EXPECT_EQ(recorder.events, (Lines{"filtered 0", "planned 3", "started blocker",
                                      "started fails_fast", "finished fails_fast FAILED"}));
    // The abandoned worker can still finish and send into the channel it shares.
    gate->open();
    // Waits until the abandoned body is almost through, so that it does not run on into later
    // tests.
    blocker_done->wait();
}

TEST_F(RunLoop, HandlerErrorEndsTheLoopAtOnce) {
    Recorder serial;
    // The events before it are filtered, planned and started.
    serial.fail_at = 4;  // at the first Finished
    EXPECT_EQ(
        run_loop(RunOptions{}, 1, {make_test("first"), make_test("second")}, serial.handler()),
        IoError{EPIPE});
    EXPECT_EQ(serial.events,
              (Lines{"filtered 0", "planned 2", "started first", "finished first ok"}));

    // In parallel, at the second Started: the running test is abandoned and never reported.
    auto gate = std::make_shared<Gate>();
    Recorder parallel;
    // Here the fourth event is the second start, because the gated test cannot finish before it.
    parallel.fail_at = 4;
    EXPECT_EQ(run_loop(RunOptions{}, 2,
                       {plain_test("gated",
                                   [gate] {
                                       gate->wait();
                                       return TestResult::ok();
                                   }),
                        make_test("second"), make_test("third")},
                       parallel.handler()),
              IoError{EPIPE});
    EXPECT_EQ(parallel.events,
              (Lines{"filtered 0", "planned 3", "started gated", "started second"}));
    // Lets the abandoned worker end now instead of sitting out the gate's 60 second limit.
    gate->open();

    Recorder early;
    // An error on the very first event stops the loop before the planned count is sent.
    early.fail_at = 1;
    EXPECT_EQ(run_loop(RunOptions{}, 1, {make_test("x")}, early.handler()), IoError{EPIPE});
    EXPECT_EQ(early.events, (Lines{"filtered 0"}));
}

TEST_F(RunLoop, MeasuredBenchmarksRunLastInSelectionOrderOnTheLoopThread) {
    RunOptions options;
    options.run_benchmarks = true;
    // Shuffling is on to show that it leaves the order of the benchmarks alone.
    options.shuffle_seed = 7;
    std::vector<std::thread::id> bench_threads;
    const auto bench = [&bench_threads](std::string_view name) {
        return benchmark_test(name, [&bench_threads](Bencher&) {
            // Needs no lock, because benchmarks run one after another on the thread that called
            // run_loop, as the comparison below confirms.
            bench_threads.push_back(std::this_thread::get_id());
            return TestResult::ok();
        });
    };
    Recorder recorder;
    std::vector<TestCase> tests = {bench("bench_1"), make_test("plain_a"), bench("bench_2"),
                                   make_test("plain_b"), make_test("plain_c")};
    EXPECT_EQ(run_loop(options, 2, tests, recorder.handler()), std::nullopt);
    // Two counts plus five pairs of start and finish make 12.
    ASSERT_EQ(recorder.events.size(), 12U);
    EXPECT_EQ(recorder.events[1], "planned 5 seed 7");
    // The last four events belong to the two benchmarks. The plain tests before them are not
    // compared line by line, as their order depends on the seed and on two workers.
    EXPECT_EQ(std::vector<std::string>(recorder.events.end() - 4, recorder.events.end()),
              (Lines{"started bench_1", "finished bench_1 bench", "started bench_2",
                     "finished bench_2 bench"}));
    EXPECT_EQ(bench_threads, (std::vector<std::thread::id>{std::this_thread::get_id(),
                                                           std::this_thread::get_id()}));
    // Benchmarks are numbered in selection order and padded; plain tests keep their numbers.
    for (const FinishedTest& r : recorder.finished) {
        // The id is the position in the list handed to run_loop, before shuffling and before the
        // benchmarks are set apart.
        const std::size_t expected_id = r.test->name == "bench_1"   ? 0
                                        : r.test->name == "plain_a" ? 1
                                        : r.test->name == "bench_2" ? 2
                                        : r.test->name == "plain_b" ? 3
                                                                    : 4;
        EXPECT_EQ(r.id, expected_id) << r.test->name;
        EXPECT_EQ(r.test->pad_name, r.test->name.rfind("bench", 0) == 0) << r.test->name;
    }
}

TEST_F(RunLoop, ShuffledStartOrderFollowsTheSeedAndRepeats) {
    RunOptions options;
    options.shuffle_seed = 42;
    std::vector<TestCase> tests;
    for (const char* name : {"s_a", "s_b", "s_c", "s_d", "s_e"}) tests.push_back(make_test(name));
    // The order of seed 42 for these names, as an independent implementation of the shuffle
    // computes it (see ShuffleOrder.MatchesAnIndependentPythonShuffle).
    Lines expected = {"filtered 0", "planned 5 seed 42"};
    // This is the shuffled order, not the order of the list above. With one thread each finish
    // directly follows its start, so the whole event list can be predicted.
    for (const char* name : {"s_b", "s_a", "s_c", "s_e", "s_d"}) {
        expected.push_back(std::string("started ") + name);
        expected.push_back(std::string("finished ") + name + " ok");
    }
    // The second run must give the same list, so the order may depend on nothing but the seed and
    // the tests.
    for (int run = 0; run < 2; ++run) {
        Recorder recorder;
        EXPECT_EQ(run_loop(options, 1, tests, recorder.handler()), std::nullopt);
        EXPECT_EQ(recorder.events, expected);
    }
}

TEST_F(RunLoop, BenchmarksWithoutMeasurementRunOnceAsTestsAndPlainTestsCanBeForcedIgnored) {
    int runs = 0;
    // The closure counts through a reference to runs, which is read only after the loop has
    // returned.
    const TestCase bench = benchmark_test("as_test", [&runs](Bencher& bencher) {
        bencher.iter([&runs] { ++runs; });
        return TestResult::ok();
    });
    Recorder recorder;
    EXPECT_EQ(run_loop(RunOptions{}, 1, {bench}, recorder.handler()), std::nullopt);
    // The result word is "ok" and not "bench": without run_benchmarks the benchmark is treated as
    // a plain test, and iter calls its body once.
    EXPECT_EQ(recorder.events,
              (Lines{"filtered 0", "planned 1", "started as_test", "finished as_test ok"}));
    EXPECT_EQ(runs, 1);

    RunOptions only_benchmarks;
    only_benchmarks.run_benchmarks = true;
    // Plain tests stay in the plan and are reported as ignored, not filtered out, so the counts
    // are 0 and 2.
    only_benchmarks.run_plain_tests = false;
    Recorder second;
    EXPECT_EQ(run_loop(only_benchmarks, 2,
                       {make_test("plain"),
                        benchmark_test("measured", [](Bencher&) { return TestResult::ok(); })},
                       second.handler()),
              std::nullopt);
    EXPECT_EQ(second.events,
              (Lines{"filtered 0", "planned 2", "started plain", "finished plain ignored",
                     "started measured", "finished measured bench"}));
}

TEST_F(RunLoop, SlowTestGetsExactlyOneSlowEventWithSeveralThreads) {
    // The slow test waits until the loop has warned about it, so the warning must come while
    // no other result arrives. Started first, the slow test heads the deadline queue; started
    // second, it comes to the head once the quick test's entry has left.
    for (const bool slow_first : {true, false}) {
        SCOPED_TRACE(slow_first ? "slow test first" : "quick test first");
        auto warned = std::make_shared<Gate>();
        Recorder recorder;
        // Opens the gate from inside the event handler, so the slow test can pass only after its
        // own warning has been sent.
        recorder.on_event = [warned](const RunEvent& event) {
            if (const auto* slow = std::get_if<Slow>(&event); slow && slow->test.name == "slow_one")
                warned->open();
        };
        std::vector<TestCase> tests{plain_test("slow_one",
                                               [warned] {
                                                   // If no warning comes, the wait runs out and the
                                                   // test fails, so the missing "finished slow_one ok"
                                                   // shows the fault.
                                                   return warned->wait()
                                                              ? TestResult::ok()
                                                              : TestResult::failure("never warned");
                                               }),
                                    make_test("quick_one")};
        // With two threads both tests start at once, so the swap changes only which deadline is
        // queued first.
        if (!slow_first) std::swap(tests[0], tests[1]);
        // The 500 ms allowance is short enough to keep the test quick, yet ample for quick_one,
        // which should get no warning.
        const IoResult result =
            run_loop(RunOptions{}, 2, std::move(tests), recorder.handler(), 500ms);
        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(recorder.count("slow slow_one"), 1);
        EXPECT_EQ(recorder.count("slow quick_one"), 0);
        // If the warning were missing, its index would be the list size and the next check would
        // fail.
        EXPECT_LT(recorder.index_of("started slow_one"), recorder.index_of("slow slow_one"));
        EXPECT_LT(recorder.index_of("slow slow_one"), recorder.index_of("finished slow_one ok"));
        EXPECT_EQ(recorder.count("finished slow_one ok"), 1);
    }
}

TEST_F(RunLoop, SerialLoopNeverWarnsAboutSlowTests) {
    Recorder recorder;
    EXPECT_EQ(run_loop(RunOptions{}, 1,
                       {plain_test("sleeps_past_allowance",
                                   [] {
                                       // Sleeps for six times the 50 ms allowance, so a loop that
                                       // gave warnings would have had ample time for one.
                                       std::this_thread::sleep_for(300ms);
                                       return TestResult::ok();
                                   })},
                       recorder.handler(), 50ms),
              std::nullopt);
    EXPECT_EQ(recorder.events, (Lines{"filtered 0", "planned 1", "started sleeps_past_allowance",
                                      "finished sleeps_past_allowance ok"}));
}

TEST_F(RunLoop, JoiningAWorkerThatDiedAfterAPassReportsAFailure) {
    // Has to be in place before the loop starts its workers. Its threads return null in place of
    // the routine's own return value, after the result has been sent, and the scope puts the
    // former spawner back at the end.
    const testing::SpawnerScope seam(&abnormal_end_spawner);
    // One thread takes the serial loop. Three threads take the parallel one, with more workers
    // allowed than there are tests.
    for (const std::size_t threads : {1U, 3U}) {
        Recorder recorder;
        EXPECT_EQ(run_loop(RunOptions{}, threads,
                           {make_test("died_after_pass"),
                            plain_test("died_after_fail", [] { return TestResult::failure("x"); })},
                           recorder.handler()),
                  std::nullopt);
        // The pass that was already sent must not stand: the join shows the abnormal end, and the
        // outcome becomes a failure with this message.
        EXPECT_EQ(recorder.count("finished died_after_pass FAILED(failed after reporting success)"),
                  1)
            << threads;
        // A test that had already failed keeps its plain failure; the late death adds no message
        // to it.
        EXPECT_EQ(recorder.count("finished died_after_fail FAILED"), 1) << threads;
    }
}

}  // namespace
}  // namespace harness
