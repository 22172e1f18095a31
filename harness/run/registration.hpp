// Adding a test to a suite is one place in the suite's source: a KT line, at the start of a
// line, and its body,
//
//     KT(name) { ... }                                  // a test
//     KT(name, ignored("waits for the card")) { ... }   // a test with marks
//
// and the build does the rest (cmake/test_table.cmake). It reads the KT lines of the source and
// writes the suite's table, "test_table.inc", which the source includes once, after its last
// test; that defines registered_tests(): one row per KT line, with the name, the span of the name
// in the source and the marks, in ascending byte order of the names. A name written twice, or one
// that is not an identifier, stops the build with the file and line.
//
// The body is a function of the suite's source, at namespace scope (not in a named namespace,
// where the table cannot see it). It returns nothing, a TestResult, or an int termination status
// (judged as judge_return_value judges it); a failed check ends it. Every body has `bencher`: a
// benchmark (the mark `benchmark`) measures with it, and elsewhere, as in a benchmark run as a
// plain test, bencher.iter() runs its closure once.
//
// Marks, after the name, each at most once:
//
//     ignored, ignored("reason")      not run unless ignored tests are asked for
//     must_fail, must_fail_with("t")  passes only when the body fails (with a message holding t)
//     kind(TestKind::Integration)     the test's kind (Unit unless marked)
//     benchmark                       a benchmark
//     build_only, expects_build_error the documentation-test flags
//     named("any name")               the name reports use, where an identifier cannot say it
//
// A suite gives every test of its source marks once, before its first test, with KYN_SUITE:
//
//     KYN_SUITE(ignored("needs the card"), kind(TestKind::Integration));
//
// and KYN_SUITE(in_source_order) keeps the tests in the order the source has them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "harness/core/test_case.hpp"
#include "harness/run/bench.hpp"

namespace harness {

// What a test's marks say, once the suite's and its own are applied.
struct TestMarks {
    std::string_view name;  // empty: the test is named by its KT identifier
    bool ignored = false;
    bool has_ignore_reason = false;
    std::string_view ignore_reason;
    ExpectedFailure::Kind expected_failure = ExpectedFailure::Kind::NotExpected;
    std::string_view expected_text;
    TestKind kind = TestKind::Unit;
    bool benchmark = false;
    bool build_only = false;
    bool expects_build_error = false;

    template <class... Marks>
    [[nodiscard]] constexpr TestMarks with(const Marks&... marks) const {
        TestMarks marked = *this;
        (marks.apply(marked), ...);
        return marked;
    }
};

// What KYN_SUITE says: marks for every test, and the order of the table.
struct SuiteMarks {
    TestMarks tests;
    bool in_source_order = false;

    template <class... Marks>
    [[nodiscard]] constexpr SuiteMarks with(const Marks&... marks) const {
        SuiteMarks marked = *this;
        (apply_to(marked, marks), ...);
        return marked;
    }

private:
    template <class Mark>
    static constexpr void apply_to(SuiteMarks& suite, const Mark& mark) {
        if constexpr (requires { mark.apply(suite); }) {
            mark.apply(suite);
        } else {
            mark.apply(suite.tests);
        }
    }
};

// The marks, as KT and KYN_SUITE name them.
namespace test_marks {

using ::harness::TestKind;

struct IgnoredWithReason {
    std::string_view reason;
    constexpr void apply(TestMarks& marks) const {
        marks.ignored = true;
        marks.has_ignore_reason = true;
        marks.ignore_reason = reason;
    }
};
struct Ignored {
    static constexpr void apply(TestMarks& marks) {
        marks.ignored = true;
        marks.has_ignore_reason = false;
    }
    constexpr IgnoredWithReason operator()(std::string_view reason) const { return {reason}; }
};
inline constexpr Ignored ignored{};

struct MustFail {
    static constexpr void apply(TestMarks& marks) {
        marks.expected_failure = ExpectedFailure::Kind::AnyFailure;
    }
};
inline constexpr MustFail must_fail{};

struct MustFailWith {
    std::string_view text;
    constexpr void apply(TestMarks& marks) const {
        marks.expected_failure = ExpectedFailure::Kind::FailureContaining;
        marks.expected_text = text;
    }
};
constexpr MustFailWith must_fail_with(std::string_view text) {
    return {text};
}

struct Kind {
    TestKind value;
    constexpr void apply(TestMarks& marks) const { marks.kind = value; }
};
constexpr Kind kind(TestKind value) {
    return {value};
}

// A flag of TestMarks that a mark sets.
template <bool TestMarks::*Field>
struct Flag {
    static constexpr void apply(TestMarks& marks) { marks.*Field = true; }
};
inline constexpr Flag<&TestMarks::benchmark> benchmark{};
inline constexpr Flag<&TestMarks::build_only> build_only{};
inline constexpr Flag<&TestMarks::expects_build_error> expects_build_error{};

struct Named {
    std::string_view name;
    constexpr void apply(TestMarks& marks) const { marks.name = name; }
};
// Takes the whole literal, so that a name may hold a NUL byte.
template <std::size_t N>
constexpr Named named(const char (&name)[N]) {
    return {std::string_view(name, N - 1)};
}

struct InSourceOrder {
    static constexpr void apply(SuiteMarks& suite) { suite.in_source_order = true; }
};
inline constexpr InSourceOrder in_source_order{};

}  // namespace test_marks

// One row of a generated table, as constant data.
struct RegisteredTest {
    std::string_view name;
    TestMarks marks;
    SourceSpan span;
    TestResult (*plain)();
    TestResult (*measured)(Bencher&);
};

namespace detail {

template <class Result>
TestResult judged(Result&& result) {
    if constexpr (std::is_same_v<std::decay_t<Result>, TestResult>) {
        return std::forward<Result>(result);
    } else {
        static_assert(std::is_same_v<std::decay_t<Result>, int>,
                      "a KT body returns nothing, a TestResult or an int termination status");
        return judge_return_value(result);
    }
}

template <auto Body>
TestResult run_measured(Bencher& bencher) {
    if constexpr (std::is_void_v<decltype(Body(bencher))>) {
        Body(bencher);
        return judge_return_value();
    } else {
        return judged(Body(bencher));
    }
}

template <auto Body>
TestResult run_once() {
    Bencher once(Bencher::Mode::Single);
    return run_measured<Body>(once);
}

}  // namespace detail

// A generated table's row for the KT body `Body`.
template <auto Body>
constexpr RegisteredTest registered(std::string_view identifier, const TestMarks& marks,
                                    const SourceSpan& span) {
    return {marks.name.empty() ? identifier : marks.name, marks, span, &detail::run_once<Body>,
            &detail::run_measured<Body>};
}

// Whether no two rows share a name; the generated table asserts it at compile time, since a
// named() mark can give two identifiers one name.
constexpr bool distinct_names(std::span<const RegisteredTest> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (rows[i].name == rows[j].name) return false;
    return true;
}

// The test cases of a generated table: in ascending byte order of their names, or as the rows
// stand (the source's order).
[[nodiscard]] std::vector<TestCase> test_table(std::span<const RegisteredTest> rows,
                                               bool in_source_order);

// The program's suite: the table generated from its source's KT lines (test_table.inc defines
// it). A program holds one suite.
[[nodiscard]] std::vector<TestCase> registered_tests();

// A suite of many alike tests (load tests, cost measurements) runs one registered test under
// many names: `prefix` and the copy's number, zero-padded to `digits`.
[[nodiscard]] std::vector<TestCase> numbered_copies(const TestCase& test, std::string_view prefix,
                                                    std::size_t count, int digits);

}  // namespace harness

// Declares a test: the marks (a function of the suite's marks, evaluated when the table is
// made) and the body's function, whose `{ ... }` follows.
#define KT(name, ...)                                                                              \
    [[maybe_unused]] constexpr auto kyn_marks_##name = [](const ::harness::TestMarks& kyn_suite) { \
        using namespace ::harness::test_marks;                                                     \
        return kyn_suite.with(__VA_ARGS__);                                                        \
    };                                                                                             \
    static auto name([[maybe_unused]] ::harness::Bencher& bencher)

// The suite's marks for every test of its source, and its order.
#define KYN_SUITE(...)                                                      \
    [[maybe_unused]] constexpr ::harness::SuiteMarks kyn_suite_marks = [] { \
        using namespace ::harness::test_marks;                              \
        return ::harness::SuiteMarks{}.with(__VA_ARGS__);                   \
    }()
