#include "harness/run/worker.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <variant>

#include "harness/cli/settings.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/number.hpp"
#include "harness/core/settings.hpp"
#include "harness/core/utf8.hpp"
#include "harness/process/capture.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/process_exit.hpp"
#include "harness/process/signal_stack.hpp"
#include "harness/run/bench.hpp"
#include "harness/run/judge.hpp"

namespace harness {
namespace {

constexpr std::size_t kDefaultStackSize = std::size_t{2} << 20;

std::atomic<ThreadSpawner> thread_spawner{&::pthread_create};

// The address a worker's routine returns when it ended normally; anything else (a routine that
// failed after sending, or a thread ended by pthread_exit) counts as an abnormal end.
void* ended_normally() {
    static char marker = 0;
    return &marker;
}

// Runs the body and catches its failure. Checks report their own failure before throwing
// TestFailure; other exceptions and returned failure texts are reported here, at the position of
// the test's name.
std::optional<FailureValue> run_body(const TestCase& test, Bencher& bencher,
                                     const TestContext& context) {
    try {
        const TestResult result = std::visit(
            [&bencher](const auto& body) -> TestResult {
                if constexpr (std::is_same_v<std::decay_t<decltype(body)>, PlainTest>)
                    return body.run();
                else
                    return body.run(bencher);
            },
            test.body);
        if (result.is_ok()) return std::nullopt;
        // A returned failure text would otherwise be seen nowhere for a test that is not
        // expected to fail: report it like any other failure that ends the body.
        context.report_escaped_failure(result.message());
        return FailureValue::of_text(result.message());
    } catch (const TestFailure& failure) {
        return FailureValue::of_text(failure.message());
    } catch (...) {
        // pthread_exit or cancellation inside the body: the thread goes on ending.
        if (is_forced_unwinding()) throw;
        FailureValue failure = current_failure_value();
        context.report_escaped_failure(failure.message());
        return failure;
    }
}

// One started test: the context its threads share while it runs, and the record it sends when
// it is done, in one allocation. The worker's reference passes with the record to the run loop,
// which releases it; threads the test started hold references of their own, so the context
// lives as long as the last of them.
class WorkerJob final : public TestContext, public ResultNode {
public:
    WorkerJob(std::shared_ptr<const TestCase> test, std::size_t id, bool capture,
              const std::optional<TimeLimits>& time_limits, std::shared_ptr<ResultsChannel> results)
        : TestContext(capture, test), time_limits_(time_limits), results_(std::move(results)) {
        result.id = id;
        result.test = std::move(test);
    }

    void dispose() noexcept override { release(); }

    // The in-process procedure: clean streams, capture, time, run, judge, take the captured
    // bytes, send. Whatever ends it, the record is sent exactly once; the path from the body's
    // end to the send allocates nothing it cannot do without, so a worker that ran out of
    // memory still reports, and the run loop never waits for a result that cannot come.
    void run() {
        SendOnExit send_on_exit{*this};
        result.outcome = TestOutcome::failed();  // until judged
        std::optional<FailureValue> failure;
        std::optional<std::chrono::nanoseconds> duration;
        {
            const TestThreadScope scope(*this);
            std::optional<std::chrono::steady_clock::time_point> start;
            if (time_limits_) start = std::chrono::steady_clock::now();
            Bencher bencher(Bencher::Mode::Single);
            try {
                failure = run_body(*result.test, bencher, *this);
            } catch (...) {
                // Only the forced unwinding of pthread_exit or a cancellation gets here, and it
                // must go on; the test fails for it, with a reason.
                result.outcome = TestOutcome::failed_with(std::string(kThreadEndedEarly));
                throw;
            }
            if (start) duration = std::chrono::steady_clock::now() - *start;
        }
        // A failure of a thread the test started counts where the body itself did not fail.
        if (!failure) failure = take_thread_failure();
        result.duration = duration;
        try {
            result.outcome = judge_outcome(*result.test, failure, time_limits_, duration);
        } catch (...) {
            // Judging allocates the texts of expectation failures; without memory the test
            // fails plainly.
            result.outcome = TestOutcome::failed();
        }
    }

    // The benchmark procedure, on the calling thread: measured, never judged against an
    // expected failure, and never timed for time limits.
    void run_benchmark() {
        SendOnExit send_on_exit{*this};
        result.outcome = TestOutcome::failed();
        const TestThreadScope scope(*this);
        Bencher bencher(Bencher::Mode::Automatic);
        if (run_body(*result.test, bencher, *this)) return;
        if (const auto& summary = bencher.summary())
            result.outcome =
                TestOutcome::measured(*summary, throughput_of(*summary, bencher.bytes()));
        else
            result.outcome = TestOutcome::measured(summarize({0.0}), 0);
    }

private:
    // Sends the record when the procedure ends, normally or not (forced unwinding included):
    // the outcome so far (Failed if none was decided) and the captured bytes, moved.
    struct SendOnExit {
        WorkerJob& job;
        ~SendOnExit() {
            job.result.captured_output = job.take_output();
            // The job lets go of the channel as it sends: a record that waits in the channel
            // must not keep the channel alive in turn, or the two would never be freed once
            // the run loop has gone (an abandoned test). The job may be gone after send.
            const std::shared_ptr<ResultsChannel> channel = std::move(job.results_);
            channel->send(job);
        }
    };

    std::optional<TimeLimits> time_limits_;
    std::shared_ptr<ResultsChannel> results_;
};

// An ignored test's record: no thread, no clock, no buffer.
class IgnoredResult final : public ResultNode {
public:
    IgnoredResult(std::shared_ptr<const TestCase> test, std::size_t id) {
        result.id = id;
        result.test = std::move(test);
        result.outcome = TestOutcome::ignored();
    }
    void dispose() noexcept override { delete this; }
};

// Runs a procedure that sends its record whatever happens; a failure that still escapes it
// (memory running out while reporting a failure) ends only the procedure. False then.
template <class Procedure>
bool ran_to_the_end(Procedure&& procedure) {
    try {
        procedure();
        return true;
    } catch (...) {
        if (is_forced_unwinding()) throw;  // the thread is being ended: let it
        return false;
    }
}

void* worker_main(void* raw) {
    auto* job = static_cast<WorkerJob*>(raw);
    set_current_thread_name_ref(job->result.test->name);
    // The test may overflow its stack: the crash handler needs room of its own to say so.
    const SignalStack signal_stack;
    // The job may be gone as soon as its record is sent: nothing here touches it afterwards.
    return ran_to_the_end([job] { job->run(); }) ? ended_normally() : nullptr;
}

}  // namespace

bool WorkerHandle::join() {
    void* status = nullptr;
    if (::pthread_join(thread_, &status) != 0) return false;
    return status == ended_normally();
}

void WorkerHandle::detach() {
    (void)::pthread_detach(thread_);
}

namespace {

void* do_nothing(void* /*unused*/) {
    return nullptr;
}

// Whether the system can start a thread with these attributes: a thread that does nothing,
// started with the C library itself (not the seam) and joined at once.
int try_thread(const pthread_attr_t& attributes) {
    pthread_t thread{};
    const int status = ::pthread_create(&thread, &attributes, &do_nothing, nullptr);
    if (status == 0) (void)::pthread_join(thread, nullptr);
    return status;
}

// The system's text and the error number, as thread-start failures show them:
// "Invalid argument (os error 22)".
std::string thread_error_text(int error) {
    return IoError{error}.system_message() + " (os error " + std::to_string(error) + ")";
}

// KYN_MIN_STACK's text, read once per run: a decimal byte count, or the platform's 2 MiB when it
// is not set or holds anything else.
struct StackSetting {
    std::optional<std::string> text = environment_text(min_stack_variable);

    [[nodiscard]] std::size_t size() const {
        if (!text) return kDefaultStackSize;
        const auto bytes = parse_unsigned(*text);
        const auto* count = std::get_if<std::uint64_t>(&bytes);
        return count != nullptr ? static_cast<std::size_t>(*count) : kDefaultStackSize;
    }
    [[noreturn]] void refused(int error) const {
        reject_setting(
            min_stack_variable, text.value_or(""),
            ", which the system refuses as a thread stack size: " + thread_error_text(error));
    }
};

}  // namespace

TestStarter::TestStarter(const RunOptions& options, std::shared_ptr<const TestTable> tests,
                         std::shared_ptr<ResultsChannel> results)
    : tests_(std::move(tests)),
      results_(std::move(results)),
      capture_(!options.no_capture),
      time_limits_(options.time_limits) {
    // It can only fail for want of memory, and then no test thread could start either.
    if (const int error = ::pthread_attr_init(&attributes_); error != 0)
        stop_harness("failed to prepare the test threads' attributes: " + thread_error_text(error));
    const StackSetting setting;
    const std::size_t stack = setting.size();
    if (::pthread_attr_setstacksize(&attributes_, stack) != 0) {
        // Below the system's minimum, or not a multiple of the page size where that matters.
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t rounded = std::max(stack / page * page + (stack % page != 0 ? page : 0),
                                             static_cast<std::size_t>(PTHREAD_STACK_MIN));
        if (const int error = ::pthread_attr_setstacksize(&attributes_, rounded); error != 0)
            setting.refused(error);
    }
    // A size the system takes as an attribute may still be one it cannot give a thread. Found
    // out once here, so that the message names the setting rather than every test failing to
    // start (or quietly running on this thread).
    if (stack != kDefaultStackSize && !tests_->empty()) {
        const int error = try_thread(attributes_);
        if (error != 0 && error != EAGAIN) setting.refused(error);
        if (error == EAGAIN) {
            pthread_attr_t usual;
            bool usual_starts = false;
            if (::pthread_attr_init(&usual) == 0) {
                (void)::pthread_attr_setstacksize(&usual, kDefaultStackSize);
                usual_starts = try_thread(usual) == 0;
                ::pthread_attr_destroy(&usual);
            }
            // Only this size fails: the system cannot give it. Both fail: a thread limit,
            // where tests run on the calling thread as usual.
            if (usual_starts) setting.refused(error);
        }
    }
}

TestStarter::~TestStarter() {
    ::pthread_attr_destroy(&attributes_);
}

std::optional<WorkerHandle> TestStarter::start(std::size_t id, bool force_ignore) {
    // Shares the table: no copy of the test, and it outlives a worker the loop abandons.
    std::shared_ptr<const TestCase> test(tests_, &(*tests_)[id]);
    if (force_ignore || test->ignored) {
        results_->send(*new IgnoredResult(std::move(test), id));
        return std::nullopt;
    }
    const bool benchmark = test->is_benchmark();
    auto* job = new WorkerJob(std::move(test), id, capture_, time_limits_, results_);
    if (benchmark) {
        (void)ran_to_the_end([job] { job->run_benchmark(); });
        return std::nullopt;
    }
    pthread_t thread{};
    const int status = thread_spawner.load()(&thread, &attributes_, &worker_main, job);
    if (status == 0) return WorkerHandle(thread);  // the worker owns the job now
    if (status == EAGAIN) {
        (void)ran_to_the_end([job] { job->run(); });
        return std::nullopt;
    }
    job->release();
    stop_harness("failed to spawn thread to run test: " + thread_error_text(status));
}

void join_worker(std::optional<WorkerHandle> handle, FinishedTest& result) {
    if (handle) judge_worker_end(handle->join(), result);
}

ThreadSpawner replace_thread_spawner(ThreadSpawner spawner) {
    return thread_spawner.exchange(spawner);
}

}  // namespace harness
