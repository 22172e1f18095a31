/*
 * Follows single tests from start to finished record: which thread runs the body, what output is
 * captured, how the outcome is judged and whether a duration is kept. Nearly all cases go through
 * StartTest::run, which returns after the worker is joined, so bodies can write to the caller's
 * locals and the checks can read them afterwards. Thread creation goes through a replaceable
 * spawner, and the spawners here count the calls, refuse them or make the worker end abnormally.
 * The spawner and the counters are shared by the whole process.
 */
#include "harness/run/worker.hpp"
#include "harness/run/judge.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "harness/core/testing/test_cases.hpp"
#include "harness/process/capture.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/testing/capture_hooks.hpp"
#include "harness/run/bench.hpp"
#include "harness/run/testing/one_test.hpp"
#include "harness/run/testing/thread_seam.hpp"

namespace harness {
namespace {

using testing::abnormal_end_spawner;
using testing::SpawnerScope;

using testing::plain_test;

// Asks the system for the calling thread's name, which can differ from the one the harness keeps
// in current_thread_name. The zeroed buffer makes the result an empty string if the call fails.
std::string system_thread_name() {
    char name[64] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
}

// Goes up with every call of counting_spawner, in whichever test it is installed, so a test that
// checks the count sets it to zero first.
std::atomic<int> spawn_calls{0};
// The stack size asked for in the latest call of counting_spawner; each call overwrites it.
std::atomic<std::size_t> spawned_stack_size{0};

// Records the request and passes it on unchanged, so the worker really runs. The size is read from
// the attributes, which makes it the size the harness asked for rather than what the thread was
// given.
int counting_spawner(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                     void* argument) {
    ++spawn_calls;
    std::size_t stack = 0;
    ::pthread_attr_getstacksize(attributes, &stack);
    spawned_stack_size = stack;
    return ::pthread_create(thread, attributes, routine, argument);
}

// Creates no thread and leaves the thread argument unset. TestStarter::start takes EAGAIN as a
// shortage of threads and runs the job on the calling thread.
int refusing_with_eagain(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

// Stands for any error other than EAGAIN, for which start releases the job and stops the harness.
int refusing_with_eperm(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EPERM;
}

class StartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Routing of std::cout/std::cerr and the thread-start hook, as a captured run has them.
        testing::install_capture_hooks();
        remove_failure_hook();
    }

    // Starts the test, takes its result and joins its worker.
    static FinishedTest run(TestCase test, const RunOptions& options = {},
                            bool force_ignore = false, bool* had_worker = nullptr) {
        // The id 7 is arbitrary; the first test checks that it comes back in the record.
        return testing::OneTest(std::move(test), options, 7).run(force_ignore, had_worker);
    }
};

TEST_F(StartTest, RunsOnAWorkerNamedAfterTheTestWithItsThreadsOutputCaptured) {
    std::string name;
    std::string system_name;
    std::thread::id body_thread;
    TestCase test = plain_test("worker_naming", [&] {
        name = current_thread_name();
        system_name = system_thread_name();
        body_thread = std::this_thread::get_id();
        std::cout << "out 1\n";
        std::cerr << "err 2\n";
        // Each thread is joined, or its future waited for, before the next line is written. That
        // fixes the order of the captured text, which is compared as a whole below.
        std::thread([] { std::cout << "thread 3\n"; }).join();
        std::async(std::launch::async, [] { std::cerr << "async 4\n"; }).get();
        std::jthread([] {
            std::cout << "jthread 5\n";
            // This thread is started by another thread of the test rather than by the worker, so
            // capture has to be handed on through two levels.
            std::thread([] { std::cout << "grandchild 6\n"; }).join();
        }).join();
        std::cout << "out 7" << std::endl;
        return TestResult::ok();
    });
    // Starts as the opposite of what is expected, so the check below fails if run does not set it.
    bool had_worker = false;
    const FinishedTest result = run(test, {}, false, &had_worker);
    EXPECT_TRUE(had_worker);
    EXPECT_EQ(result.id, 7U);
    EXPECT_EQ(result.test->name, "worker_naming");
    EXPECT_EQ(result.outcome, TestOutcome::passed());
    // Without time limits the worker never reads the clock, so there is no duration, not even a
    // zero one.
    EXPECT_EQ(result.duration, std::nullopt);
    EXPECT_EQ(result.captured_output,
              "out 1\nerr 2\nthread 3\nasync 4\njthread 5\ngrandchild 6\nout 7\n");
    EXPECT_EQ(name, "worker_naming");
    EXPECT_EQ(system_name, "worker_naming");
    EXPECT_NE(body_thread, std::this_thread::get_id());
    EXPECT_EQ(current_test(), nullptr);
}

TEST_F(StartTest, LongNamesAreKeptWholeForReportsAndCutForTheSystem) {
    std::string name;
    std::string system_name;
    TestCase test = plain_test("a_test_name_longer_than_fifteen_bytes", [&] {
        name = current_thread_name();
        system_name = system_thread_name();
        return TestResult::ok();
    });
    (void)run(test);
    EXPECT_EQ(name, "a_test_name_longer_than_fifteen_bytes");
    // Linux keeps at most 15 bytes of a thread name plus the terminating null, and
    // pthread_setname_np refuses a longer one instead of cutting it. The harness therefore has to
    // shorten the name for the system: "a_test_name_lon" is the first 15 bytes.
    EXPECT_EQ(system_name, "a_test_name_lon");
}

TEST_F(StartTest, WithCaptureOffNothingIsCollectedAndTimeLimitsGiveADuration) {
    RunOptions options;
    options.no_capture = true;
    // That limits are present is what turns timing on in the worker; their values play no part in
    // whether a duration is recorded.
    options.time_limits = TimeLimits{};
    const FinishedTest result = run(plain_test("uncaptured",
                                               [] {
                                                   std::cout << "[uncaptured test output]\n";
                                                   return TestResult::ok();
                                               }),
                                    options);
    EXPECT_EQ(result.outcome, TestOutcome::passed());
    EXPECT_EQ(result.captured_output, "");
    ASSERT_TRUE(result.duration.has_value());
    EXPECT_GE(result.duration->count(), 0);
}

// One way for a body to fail, with the text expected in the outcome and in the report. Only the
// start of the report is compared, so the failed_check row can stop at the file name and does not
// depend on the line where the check stands.
struct BodyFailureCase {
    const char* name;
    std::function<TestResult()> body;
    std::string expected_message_part;  // in the judged outcome's text
    std::string expected_report;        // the start of the captured output
};

TEST_F(StartTest, FailuresOfTheBodyAreCaughtJudgedAndReported) {
    // Every case expects a failure containing "zzz", so the judged mismatch text shows the
    // failure value that the worker caught.
    const std::vector<BodyFailureCase> cases = {
        {"escaping_exception", []() -> TestResult { throw std::runtime_error("runtime boom"); },
         "failure message: \"runtime boom\"",
         "thread 'escaping_exception' failed at src/pos.cpp:3:7:\nruntime boom\n"},
        {"escaping_string", []() -> TestResult { throw std::string("string boom"); },
         "failure message: \"string boom\"",
         "thread 'escaping_string' failed at src/pos.cpp:3:7:\nstring boom\n"},
        {"escaping_chars", []() -> TestResult { throw "chars boom"; },
         "failure message: \"chars boom\"",
         "thread 'escaping_chars' failed at src/pos.cpp:3:7:\nchars boom\n"},
        {"escaping_int", []() -> TestResult { throw 42; }, "found non-string value: `int`",
         "thread 'escaping_int' failed at src/pos.cpp:3:7:\n"
         "the test threw a value of type `int`, which carries no message\n"},
        {"returned_text", [] { return TestResult::failure("returned text"); },
         "failure message: \"returned text\"",
         "thread 'returned_text' failed at src/pos.cpp:3:7:\nreturned text\n"},
        {"failed_check",
         [] {
             // A failed check reports itself before it throws, so its report names this file. The
             // other rows are reported by run_body at the position given to the test.
             KYN_CHECK(false, "check failed");
             return TestResult::ok();
         },
         "failure message: \"check failed\"",
         "thread 'failed_check' failed at harness/run/tests/worker_test.cpp:"},
    };
    for (const BodyFailureCase& c : cases) {
        TestCase test = plain_test(c.name, c.body);
        // Path, line and column together give the "src/pos.cpp:3:7" expected in the reports.
        test.source_path = "src/pos.cpp";
        test.first_line = 3;
        test.first_column = 7;
        test.expected_failure = ExpectedFailure::containing("zzz");
        const FinishedTest result = run(test);
        EXPECT_EQ(result.outcome.kind, TestOutcome::Kind::FailedWithMessage) << c.name;
        EXPECT_NE(result.outcome.message.find(c.expected_message_part), std::string::npos)
            << c.name << ": " << result.outcome.message;
        EXPECT_EQ(result.captured_output.str().substr(0, c.expected_report.size()),
                  c.expected_report)
            << c.name;
        if (c.expected_report.empty()) {
            EXPECT_EQ(result.captured_output, "") << c.name;
        }
    }
    // With no failure expected, the outcome is a plain failure without a message, and the reason
    // is found only in the captured output, after what the body had already printed.
    const FinishedTest failed = run(plain_test("plain_failure", []() -> TestResult {
        std::cout << "before\n";
        KYN_FAIL("went wrong");
    }));
    EXPECT_EQ(failed.outcome, TestOutcome::failed());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the text.
    EXPECT_EQ(failed.captured_output.str().rfind("before\nthread 'plain_failure' failed at ", 0),
              0U)
        << failed.captured_output.str();
}

TEST_F(StartTest, IgnoredTestsAreReportedAtOnceWithoutAThread) {
    const SpawnerScope seam(&counting_spawner);
    spawn_calls = 0;
    RunOptions options;
    // Limits are set so that the missing durations below come from the test being ignored, not
    // from timing being off.
    options.time_limits = TimeLimits{};
    bool body_ran = false;
    TestCase ignored = plain_test("ignored", [&] {
        body_ran = true;
        return TestResult::ok();
    });
    ignored.ignored = true;
    bool had_worker = true;
    FinishedTest result = run(ignored, options, false, &had_worker);
    EXPECT_EQ(result.outcome, TestOutcome::ignored());
    EXPECT_FALSE(had_worker);
    EXPECT_EQ(result.duration, std::nullopt);
    EXPECT_EQ(result.captured_output, "");

    // With its own mark cleared, force_ignore is the only reason left to ignore the test.
    ignored.ignored = false;
    had_worker = true;
    result = run(ignored, options, /*force_ignore=*/true, &had_worker);
    EXPECT_EQ(result.outcome, TestOutcome::ignored());
    EXPECT_FALSE(had_worker);
    EXPECT_EQ(result.duration, std::nullopt);
    EXPECT_FALSE(body_ran);
    // One count covers both runs: an ignored test gets its record directly from start, before the
    // spawner is reached.
    EXPECT_EQ(spawn_calls.load(), 0);
}

// The fallback runs the same job procedure as a worker would, so capture and judging must give the
// same result; only the thread differs and there is no handle to join.
TEST_F(StartTest, RefusedThreadWithEagainRunsTheTestOnTheCallingThread) {
    const SpawnerScope seam(&refusing_with_eagain);
    // A copy: the name is compared after the test ran on this thread.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const std::string caller_name = current_thread_name();
    std::thread::id body_thread;
    bool had_worker = true;
    const FinishedTest result = run(plain_test("fallback",
                                               [&] {
                                                   body_thread = std::this_thread::get_id();
                                                   std::cout << "fallback output\n";
                                                   return TestResult::ok();
                                               }),
                                    {}, false, &had_worker);
    EXPECT_FALSE(had_worker);
    EXPECT_EQ(body_thread, std::this_thread::get_id());
    EXPECT_EQ(result.outcome, TestOutcome::passed());
    EXPECT_EQ(result.captured_output, "fallback output\n");
    // The body ran on this thread, so the test context and the name must be back as they were, or
    // later output here could be credited to a finished test.
    EXPECT_EQ(current_test(), nullptr);
    EXPECT_EQ(current_thread_name(), caller_name);
}

TEST_F(StartTest, OtherThreadCreationErrorsStopTheHarness) {
    // The threadsafe style starts the test program anew for the child instead of continuing from a
    // bare fork, which matters in a process that has already started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The spawner is replaced inside the statement, so only the child process sees the refusing
    // one. The expected text is a regular expression, hence the escaped parentheses around the
    // error number.
    EXPECT_EXIT(
        {
            (void)replace_thread_spawner(&refusing_with_eperm);
            testing::OneTest test(testing::make_test("refused"));
            (void)test.start();
        },
        ::testing::ExitedWithCode(101),
        "failed to spawn thread to run test: Operation not permitted \\(os error 1\\)");
}

// A plain decimal count, with or without a leading plus, is used as it stands. Unset, empty,
// negative, non-numeric, trailing-space and too-large values all give the default of 2U << 20U,
// which is 2097152 bytes. The trial thread that TestStarter makes for other sizes bypasses the
// seam, so the recorded size is the worker's own.
TEST_F(StartTest, WorkerStackSizeFollowsKynMinStack) {
    const SpawnerScope seam(&counting_spawner);
    struct StackCase {
        const char* value;  // null: unset
        std::size_t expected;
    };
    const std::vector<StackCase> cases = {
        {nullptr, 2U << 20U},  {"4194304", 4194304},
        {"+3000000", 3000000}, {"abc", 2U << 20U},
        {"", 2U << 20U},       {"12 ", 2U << 20U},
        {"-5", 2U << 20U},     {"99999999999999999999999", 2U << 20U},
    };
    const char* saved = std::getenv("KYN_MIN_STACK");
    // The text is copied because setenv and unsetenv may invalidate the pointer from getenv. After
    // this, saved serves only to tell whether the variable was set.
    const std::string saved_value = saved != nullptr ? saved : "";
    for (const StackCase& c : cases) {
        if (c.value != nullptr)
            ::setenv("KYN_MIN_STACK", c.value, 1);
        else
            ::unsetenv("KYN_MIN_STACK");
        (void)run(testing::make_test("stack"));
        EXPECT_EQ(spawned_stack_size.load(), c.expected) << (c.value ? c.value : "unset");
    }
    // Below the system's minimum: rounded up so that the thread can still be created.
    ::setenv("KYN_MIN_STACK", "1", 1);
    // The attribute call refuses a size of 1, so the starter rounds it up to a whole page, 4096
    // with pages of that size, and then to PTHREAD_STACK_MIN if that is larger.
    EXPECT_EQ(run(testing::make_test("tiny_stack")).outcome, TestOutcome::passed());
    EXPECT_GE(spawned_stack_size.load(), static_cast<std::size_t>(PTHREAD_STACK_MIN));
    // Puts the variable back, or removes it again, so that later tests in this process see the
    // environment they were started with.
    if (saved != nullptr)
        ::setenv("KYN_MIN_STACK", saved_value.c_str(), 1);
    else
        ::unsetenv("KYN_MIN_STACK");
}

// The worker sends its record and then returns null instead of the marker that join looks for. The
// pass is already in the record by then, so joining has to turn it into a failure with a reason; a
// test that had failed keeps its outcome.
TEST_F(StartTest, WorkerEndingAbnormallyAfterSendingOnlyChangesAPass) {
    const SpawnerScope seam(&abnormal_end_spawner);
    EXPECT_EQ(run(testing::make_test("dies_after_pass")).outcome,
              TestOutcome::failed_with("failed after reporting success"));
    EXPECT_EQ(
        run(plain_test("dies_after_failure", [] { return TestResult::failure("no"); })).outcome,
        TestOutcome::failed());
}

// A body that ends its thread (pthread_exit, or acting on its own cancellation) sends a failure
// all the same, with a reason, since no check or exception reports one.
TEST_F(StartTest, ThreadEndedInsideTheBodyStillSendsAFailure) {
    // pthread_exit unwinds the stack here, so the destructors still run. The worker's catch block
    // sets the reason and throws on, and SendOnExit sends the record on the way out, with the
    // output written so far.
    const FinishedTest exited = run(plain_test("exits_thread", []() -> TestResult {
        std::cout << "about to exit\n";
        ::pthread_exit(nullptr);
    }));
    EXPECT_EQ(exited.outcome, TestOutcome::failed_with(std::string(kThreadEndedEarly)));
    EXPECT_EQ(exited.captured_output, "about to exit\n");
    // A thread's cancellation is deferred by default: the request only takes effect at the
    // explicit cancellation point, which unwinds in the same way as pthread_exit.
    const FinishedTest cancelled = run(plain_test("cancels_itself", []() -> TestResult {
        ::pthread_cancel(::pthread_self());
        ::pthread_testcancel();
        return TestResult::ok();
    }));
    EXPECT_EQ(cancelled.outcome, TestOutcome::failed_with(std::string(kThreadEndedEarly)));
}

TEST_F(StartTest, MeasuredBenchmarkRunsOnTheCallingThread) {
    std::thread::id bench_thread;
    TestCase bench = testing::benchmark_test("copy_bench", [&](Bencher& bencher) {
        bench_thread = std::this_thread::get_id();
        std::cout << "bench output\n";
        // This count is what the throughput check below has to use together with the measured
        // summary.
        bencher.set_bytes(1024);
        char from[1024] = {1};
        char to[1024];
        bencher.iter([&] {
            std::memcpy(to, from, sizeof to);
            keep_value(to);
        });
        return TestResult::ok();
    });
    RunOptions options;
    // Limits are given to show that a benchmark still gets no duration: run_benchmark does not
    // time itself for them.
    options.time_limits = TimeLimits{};
    bool had_worker = true;
    const FinishedTest result = run(bench, options, false, &had_worker);
    EXPECT_FALSE(had_worker);
    EXPECT_EQ(bench_thread, std::this_thread::get_id());
    ASSERT_EQ(result.outcome.kind, TestOutcome::Kind::Measured);
    EXPECT_GT(result.outcome.summary.median, 0.0);
    EXPECT_LE(result.outcome.summary.min, result.outcome.summary.median);
    EXPECT_EQ(result.outcome.throughput, throughput_of(result.outcome.summary, 1024));
    EXPECT_EQ(result.duration, std::nullopt);
    EXPECT_EQ(result.captured_output, "bench output\n");

    // This body never calls iter, so the Bencher has no summary. The outcome is still a
    // measurement, with the summary of a single 0.0 sample, which must equal a default
    // BenchSummary, and a throughput of zero.
    const FinishedTest unmeasured =
        run(testing::benchmark_test("unmeasured", [](Bencher&) { return TestResult::ok(); }));
    EXPECT_EQ(unmeasured.outcome, TestOutcome::measured(BenchSummary{}, 0));

    // A failing body makes run_benchmark return early, which leaves the failure it set before
    // starting as the outcome.
    TestCase failing = testing::benchmark_test(
        "failing_bench", [](Bencher&) { return TestResult::failure("bench broke"); });
    failing.expected_failure = ExpectedFailure::any_failure();  // not judged for benchmarks
    EXPECT_EQ(run(failing).outcome, TestOutcome::failed());
}

TEST_F(StartTest, BenchmarkRunAsATestRunsItsClosureOnceOnAWorker) {
    int iterations = 0;
    std::thread::id body_thread;
    TestCase test = testing::benchmark_test("bench_as_test", [&](Bencher& bencher) {
        body_thread = std::this_thread::get_id();
        bencher.iter([&] { ++iterations; });
        return TestResult::ok();
    });
    // Makes the conversion by hand for a single test: the callable is copied into the new body
    // before the assignment replaces the old one.
    test.body = BenchmarkAsTest{std::get<Benchmark>(test.body).run};
    bool had_worker = false;
    EXPECT_EQ(run(test, {}, false, &had_worker).outcome, TestOutcome::passed());
    EXPECT_TRUE(had_worker);
    // The Bencher of a worker is in single mode, so iter calls its closure once instead of
    // repeating it to measure. The plain int can be read here because run has already joined the
    // worker.
    EXPECT_EQ(iterations, 1);
    EXPECT_NE(body_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace harness
