// The record of one registered test and what its body runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace harness {

class Bencher;

// What a test's callable returns: success, or failure with a message text.
class [[nodiscard]] TestResult {
public:
    static TestResult ok() { return TestResult{}; }
    static TestResult failure(std::string message) { return TestResult{std::move(message)}; }

    [[nodiscard]] bool is_ok() const { return !failure_.has_value(); }
    // The failure text; only meaningful when !is_ok().
    [[nodiscard]] const std::string& message() const { return *failure_; }

private:
    TestResult() = default;
    explicit TestResult(std::string message) : failure_(std::move(message)) {}
    std::optional<std::string> failure_;
};

// A test callable held either as a plain function reference or as an owned callable object.
// Copies of a TestCase share one owned object, which is never changed after registration.
template <class... Args>
class TestCallable {
public:
    using Function = TestResult (*)(Args...);
    using Object = std::function<TestResult(Args...)>;

    TestCallable(Function function) : target_(function) {}  // NOLINT(google-explicit-constructor)
    explicit TestCallable(Object object)
        : target_(std::make_shared<const Object>(std::move(object))) {}

    [[nodiscard]] bool is_owned_object() const {
        return std::holds_alternative<std::shared_ptr<const Object>>(target_);
    }
    TestResult operator()(Args... args) const {
        if (const auto* function = std::get_if<Function>(&target_))
            return (*function)(std::forward<Args>(args)...);
        return (*std::get<std::shared_ptr<const Object>>(target_))(std::forward<Args>(args)...);
    }

private:
    std::variant<Function, std::shared_ptr<const Object>> target_;
};

// A test that runs its callable once.
struct PlainTest {
    TestCallable<> run;
};
// A benchmark: its callable gets a measurement object in automatic mode.
struct Benchmark {
    TestCallable<Bencher&> run;
};
// A benchmark run once like a plain test (measurement object in single mode).
struct BenchmarkAsTest {
    TestCallable<Bencher&> run;
};
using TestBody = std::variant<PlainTest, Benchmark, BenchmarkAsTest>;

// Whether a test passes only when its body fails.
struct ExpectedFailure {
    enum class Kind { NotExpected, AnyFailure, FailureContaining };
    Kind kind = Kind::NotExpected;
    std::string text;  // the text a failure message must contain (FailureContaining only)

    static ExpectedFailure not_expected() { return {}; }
    static ExpectedFailure any_failure() { return {Kind::AnyFailure, {}}; }
    static ExpectedFailure containing(std::string text) {
        return {Kind::FailureContaining, std::move(text)};
    }
    friend bool operator==(const ExpectedFailure&, const ExpectedFailure&) = default;
};

enum class TestKind { Unit = 0, Integration = 1, Documentation = 2, Unspecified = 3 };

// Where a test's name stands in its source file; recorded at build time from the source
// (harness/run/registration.hpp).
struct SourceSpan {
    std::string_view path;
    std::uint32_t first_line = 0;
    std::uint32_t first_column = 0;
    std::uint32_t last_line = 0;
    std::uint32_t last_column = 0;
};

// A suite's table may hold tens of thousands of these for the whole run, so the small members sit
// together at the end, where they share one word.
struct TestCase {
    std::string name;
    std::optional<std::string> ignore_reason;
    std::string source_path;
    ExpectedFailure expected_failure;
    TestBody body = PlainTest{TestCallable<>{+[]() { return TestResult::ok(); }}};
    std::uint32_t first_line = 0;
    std::uint32_t first_column = 0;
    std::uint32_t last_line = 0;
    std::uint32_t last_column = 0;
    TestKind kind = TestKind::Unit;
    bool pad_name = false;
    bool ignored = false;
    bool expects_build_error = false;
    bool build_only = false;

    void set_span(const SourceSpan& span) {
        source_path = std::string(span.path);
        first_line = span.first_line;
        first_column = span.first_column;
        last_line = span.last_line;
        last_column = span.last_column;
    }
    [[nodiscard]] bool is_benchmark() const { return std::holds_alternative<Benchmark>(body); }
};

// Turns a test function's termination status into success or the non-zero-status failure.
[[nodiscard]] TestResult judge_return_value(int status);
// A function that returns nothing yields status 0.
[[nodiscard]] inline TestResult judge_return_value() {
    return judge_return_value(0);
}

}  // namespace harness
