#include "harness/run/start_test.hpp"

#include <cxxabi.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <variant>

#include "harness/core/capture_buffer.hpp"
#include "harness/core/failure.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/number.hpp"
#include "harness/core/settings.hpp"
#include "harness/core/utf8.hpp"
#include "harness/run/bench.hpp"

namespace harness {
namespace {

constexpr std::size_t kDefaultStackSize = std::size_t{2} << 20;
// Unspecified tests have fixed thresholds that no setting changes.
constexpr std::chrono::seconds kUnspecifiedCritical{120};

std::atomic<ThreadSpawner> thread_spawner{&::pthread_create};

// The address a worker's routine returns when it ended normally; anything else (a routine that
// failed after sending, or a thread ended by pthread_exit) counts as an abnormal end.
void* ended_normally() {
    static char marker = 0;
    return &marker;
}

// A failure that escaped the body carries no place of its own: its report names the position of
// the test's name.
void report_escaped_failure(const TestCase& test, const std::string& message) {
    std::cerr << failure_report(current_thread_name(), message, test.source_path,
                                static_cast<unsigned>(test.first_line),
                                static_cast<unsigned>(test.first_column))
              << std::flush;
}

// Runs the body and catches its failure. Checks report their own failure before throwing
// TestFailure; other exceptions and returned failure texts are reported here.
std::optional<FailureValue> run_body(const TestCase& test, Bencher& bencher) {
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
        report_escaped_failure(test, result.message());
        return FailureValue::of_text(result.message());
    } catch (const TestFailure& failure) {
        return FailureValue::of_text(failure.message());
    } catch (const std::exception& error) {
        report_escaped_failure(test, error.what());
        return FailureValue::of_text(error.what());
    } catch (const std::string& text) {
        report_escaped_failure(test, text);
        return FailureValue::of_text(text);
    } catch (const char* text) {
        std::string message = text != nullptr ? text : "";
        report_escaped_failure(test, message);
        return FailureValue::of_text(std::move(message));
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        // Not a C++ exception: the forced unwinding of pthread_exit or cancellation, which
        // must go on ending the thread.
        if (type == nullptr) throw;
        std::string name = demangle(type->name());
        report_escaped_failure(
            test, "the test threw a value of type `" + name + "`, which carries no message");
        return FailureValue::of_type(std::move(name));
    }
}

// What a worker needs from the run's options; copied, since the worker may outlive the loop.
struct WorkerSettings {
    bool capture = true;
    std::optional<TimeLimits> time_limits;
};

struct WorkerJob {
    WorkerSettings settings;
    std::size_t id;
    TestCase test;
    ResultsSender results;
};

// Routes the calling thread's output into a fresh buffer for as long as it lives (when capture
// is on), restoring the routing it found.
class CaptureScope {
public:
    explicit CaptureScope(bool capture) : buffer_(std::make_shared<CaptureBuffer>()) {
        if (capture) {
            previous_ = exchange_thread_capture(buffer_);
            routed_ = true;
        }
    }
    ~CaptureScope() { stop(); }
    CaptureScope(const CaptureScope&) = delete;
    CaptureScope& operator=(const CaptureScope&) = delete;

    void stop() {
        if (routed_) exchange_thread_capture(std::move(previous_));
        routed_ = false;
    }
    [[nodiscard]] std::string bytes() const { return buffer_->copy(); }

private:
    std::shared_ptr<CaptureBuffer> buffer_;
    std::shared_ptr<CaptureBuffer> previous_;
    bool routed_ = false;
};

// The in-process procedure: capture, time, run, judge, copy the captured bytes, send. If the
// thread is ended before it could send (pthread_exit inside the body, or a fault of the procedure
// itself), the destructor still sends Failed, so the run loop never waits for a lost result.
class InProcessRun {
public:
    explicit InProcessRun(WorkerJob job) : job_(std::move(job)) {}
    ~InProcessRun() {
        if (sent_) return;
        try {
            capture_.stop();
            job_.results.send(FinishedTest{job_.id, job_.test, TestOutcome::failed(), std::nullopt,
                                           capture_.bytes()});
        } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more can be done here
        }
    }
    InProcessRun(const InProcessRun&) = delete;
    InProcessRun& operator=(const InProcessRun&) = delete;

    void run() {
        std::optional<std::chrono::steady_clock::time_point> start;
        if (job_.settings.time_limits) start = std::chrono::steady_clock::now();
        Bencher bencher(Bencher::Mode::Single);
        const std::optional<FailureValue> failure = run_body(job_.test, bencher);
        std::optional<std::chrono::nanoseconds> duration;
        if (start) duration = std::chrono::steady_clock::now() - *start;
        capture_.stop();
        TestOutcome outcome =
            judge_outcome(job_.test, failure, job_.settings.time_limits, duration);
        std::string bytes = capture_.bytes();
        sent_ = true;
        job_.results.send(FinishedTest{job_.id, std::move(job_.test), std::move(outcome), duration,
                                       std::move(bytes)});
    }

private:
    WorkerJob job_;
    CaptureScope capture_{job_.settings.capture};
    bool sent_ = false;
};

void* worker_main(void* raw) {
    std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(raw));
    try {
        set_current_thread_name(job->test.name);
        InProcessRun(std::move(*job)).run();
    } catch (...) {
        if (abi::__cxa_current_exception_type() == nullptr) throw;  // forced unwinding
        return nullptr;  // an abnormal end; the result has been sent
    }
    return ended_normally();
}

// The benchmark procedure, on the calling thread: measured, never judged against an expected
// failure, and never timed for time limits.
void run_benchmark(const WorkerSettings& settings, std::size_t id, TestCase test,
                   const ResultsSender& results) {
    CaptureScope capture(settings.capture);
    Bencher bencher(Bencher::Mode::Automatic);
    const std::optional<FailureValue> failure = run_body(test, bencher);
    capture.stop();
    TestOutcome outcome = TestOutcome::failed();
    if (!failure) {
        if (const auto& summary = bencher.summary())
            outcome = TestOutcome::measured(*summary, throughput_of(*summary, bencher.bytes()));
        else
            outcome = TestOutcome::measured(summarize({0.0}), 0);
    }
    results.send(
        FinishedTest{id, std::move(test), std::move(outcome), std::nullopt, capture.bytes()});
}

void append_hex_escape(std::string& out, char32_t code) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(code));
    out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto [code, length] = decode_utf8(text, at);
        if (length == 0) {
            append_hex_escape(out, 0xFFFD);
            ++at;
            continue;
        }
        switch (code) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (code < 0x20 || (code >= 0x7F && code < 0xA0))
                    append_hex_escape(out, code);
                else
                    out.append(text.substr(at, length));
        }
        at += length;
    }
    out += '"';
    return out;
}

TestOutcome judge_outcome(const TestCase& test, const std::optional<FailureValue>& failure,
                          const std::optional<TimeLimits>& time_limits,
                          std::optional<std::chrono::nanoseconds> duration) {
    const ExpectedFailure& expected = test.expected_failure;
    TestOutcome outcome = TestOutcome::passed();
    if (expected.kind == ExpectedFailure::Kind::NotExpected) {
        if (failure) outcome = TestOutcome::failed();
    } else if (!failure) {
        std::string text = "test did not fail as expected";
        if (!test.source_path.empty())
            text += " at " + test.source_path + ':' + std::to_string(test.first_line) + ':' +
                    std::to_string(test.first_column);
        outcome = TestOutcome::failed_with(std::move(text));
    } else if (expected.kind == ExpectedFailure::Kind::FailureContaining) {
        if (!failure->text) {
            outcome = TestOutcome::failed_with(
                "expected a failure with a text value,\n"
                " found non-string value: `" +
                failure->type_name +
                "`\n"
                "     expected substring: " +
                quoted_text(expected.text));
        } else if (failure->text->find(expected.text) == std::string::npos) {
            outcome = TestOutcome::failed_with(
                "failure message did not contain the expected string\n"
                "    failure message: " +
                quoted_text(*failure->text) +
                "\n expected substring: " + quoted_text(expected.text));
        }
    }
    if (outcome.kind == TestOutcome::Kind::Passed && time_limits && time_limits->enforce &&
        duration) {
        const std::chrono::nanoseconds critical =
            test.kind == TestKind::Unspecified ? std::chrono::nanoseconds(kUnspecifiedCritical)
                                               : time_limits->for_kind(test.kind).critical;
        if (*duration >= critical) outcome = TestOutcome::time_limit_exceeded();
    }
    return outcome;
}

bool WorkerHandle::join() {
    void* status = nullptr;
    if (::pthread_join(thread_, &status) != 0) return false;
    return status == ended_normally();
}

void WorkerHandle::detach() {
    (void)::pthread_detach(thread_);
}

std::optional<WorkerHandle> start_test(const RunOptions& options, bool force_ignore, std::size_t id,
                                       TestCase test, ResultsSender results) {
    if (force_ignore || test.ignored) {
        results.send(FinishedTest{id, std::move(test), TestOutcome::ignored(), std::nullopt, {}});
        return std::nullopt;
    }
    WorkerSettings settings{!options.no_capture, options.time_limits};
    if (test.is_benchmark()) {
        run_benchmark(settings, id, std::move(test), results);
        return std::nullopt;
    }
    auto job = std::make_unique<WorkerJob>(
        WorkerJob{std::move(settings), id, std::move(test), std::move(results)});

    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    const std::size_t stack = worker_stack_size();
    if (::pthread_attr_setstacksize(&attributes, stack) == EINVAL) {
        // Below the system's minimum, or not a multiple of the page size where that matters.
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t rounded =
            std::max((stack + page - 1) / page * page, static_cast<std::size_t>(PTHREAD_STACK_MIN));
        (void)::pthread_attr_setstacksize(&attributes, rounded);
    }
    pthread_t thread{};
    const int status = thread_spawner.load()(&thread, &attributes, &worker_main, job.get());
    ::pthread_attr_destroy(&attributes);
    if (status == 0) {
        (void)job.release();  // the worker owns it now
        return WorkerHandle(thread);
    }
    if (status == EAGAIN) {
        InProcessRun(std::move(*job)).run();
        return std::nullopt;
    }
    stop_harness("failed to spawn thread to run test: " + IoError{status}.system_message() +
                 " (os error " + std::to_string(status) + ")");
}

void join_worker(std::optional<WorkerHandle> handle, FinishedTest& result) {
    if (!handle) return;
    if (!handle->join() && result.outcome.kind == TestOutcome::Kind::Passed)
        result.outcome = TestOutcome::failed_with(std::string(kFailedAfterSuccess));
}

ThreadSpawner replace_thread_spawner(ThreadSpawner spawner) {
    return thread_spawner.exchange(spawner);
}

std::size_t worker_stack_size() {
    const auto value = environment_text(min_stack_variable);
    if (!value) return kDefaultStackSize;
    const auto size = parse_unsigned(*value);
    const auto* bytes = std::get_if<std::uint64_t>(&size);
    return bytes != nullptr ? static_cast<std::size_t>(*bytes) : kDefaultStackSize;
}

}  // namespace harness
