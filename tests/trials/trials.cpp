// harness_trials: a suite built on the harness whose tests treat it roughly, as real tests do
// now and then: threads a test starts fail, a test leaves the standard streams broken or
// reformatted, a test prints hundreds of megabytes. The project's end-to-end tests run it by
// name filter and check that each trial is reported for what it is and that the run goes on.
//
// Test functions are declared with KT(name) at the start of a line, as in the fixture suite.
// clang-format off
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/core/failure.hpp"
#include "harness/core/test_case.hpp"
#include "harness/driver/entry.hpp"
#include "trials_positions.hpp"

#define KT(name) auto name

namespace {

using harness::TestResult;

// --- Threads the test starts --------------------------------------------------------------------

KT(child_check_fails)() {
    std::cout << "child_check_fails before\n";
    std::thread worker([] { KYN_FAIL("child check failed"); });
    worker.join();
    std::cout << "child_check_fails after join\n";
    return TestResult::ok();
}

KT(child_throws_exception)() {
    std::thread([] { throw std::runtime_error("child threw a runtime_error"); }).join();
    return TestResult::ok();
}

KT(child_throws_value)() {
    std::thread([] { throw 7; }).join();
    return TestResult::ok();
}

KT(grandchild_check_fails)() {
    std::thread([] { std::thread([] { KYN_FAIL("grandchild check failed"); }).join(); }).join();
    return TestResult::ok();
}

KT(must_fail_by_child)() {
    std::thread([] { KYN_FAIL("the child failed as planned"); }).join();
    return TestResult::ok();
}

KT(must_fail_by_child_with_needle)() {
    std::thread([] { KYN_FAIL("a needle in the child"); }).join();
    return TestResult::ok();
}

KT(must_fail_by_child_without_needle)() {
    std::thread([] { KYN_FAIL("only hay in the child"); }).join();
    return TestResult::ok();
}

KT(body_failure_counts_before_child)() -> TestResult {
    std::thread([] { KYN_FAIL("the child's needle"); }).join();
    KYN_FAIL("the body's own failure");
}

KT(passes_after)() {
    std::cout << "passes_after ran\n";
    return TestResult::ok();
}

// --- Standard streams ---------------------------------------------------------------------------

KT(breaks_the_streams)() {
    const char* nothing = nullptr;
    std::cout << nothing;  // sets badbit
    std::cerr << nothing;
    std::cout << std::hex << std::showbase << std::uppercase;
    std::cout.precision(2);
    std::cout.fill('*');
    return TestResult::ok();
}

KT(prints_after_broken_streams)() -> TestResult {
    std::cout << "number " << 255 << " and " << 3.14159265 << '\n';
    std::cout.width(6);
    std::cout << 42 << '\n';
    KYN_FAIL("reported although an earlier test broke std::cerr");
}

// --- Large output -------------------------------------------------------------------------------

// Prints KYN_TRIALS_MEGABYTES MiB through std::cout in 4 KiB pieces, then fails when
// KYN_TRIALS_FAIL is set.
KT(prints_megabytes)() {
    const char* megabytes = std::getenv("KYN_TRIALS_MEGABYTES");
    const long count = megabytes != nullptr ? std::strtol(megabytes, nullptr, 10) : 1;
    std::string piece(4096, 'x');
    piece.back() = '\n';
    for (long i = 0; i < count * 256; ++i) std::cout.write(piece.data(), 4096);
    if (std::getenv("KYN_TRIALS_FAIL") != nullptr) return TestResult::failure("asked to fail");
    return TestResult::ok();
}

harness::TestCase row(std::string name, const harness::SourceSpan& span, TestResult (*body)()) {
    harness::TestCase test;
    test.name = std::move(name);
    test.set_span(span);
    test.body = harness::PlainTest{body};
    return test;
}

std::vector<harness::TestCase> trials_table() {
    using harness::ExpectedFailure;
    std::vector<harness::TestCase> table;
    table.push_back(row("child_check_fails", KYN_SPAN(child_check_fails), child_check_fails));
    table.push_back(row("child_throws_exception", KYN_SPAN(child_throws_exception), child_throws_exception));
    table.push_back(row("child_throws_value", KYN_SPAN(child_throws_value), child_throws_value));
    table.push_back(row("grandchild_check_fails", KYN_SPAN(grandchild_check_fails), grandchild_check_fails));
    table.push_back(row("must_fail_by_child", KYN_SPAN(must_fail_by_child), must_fail_by_child));
    table.back().expected_failure = ExpectedFailure::any_failure();
    table.push_back(row("must_fail_by_child_with_needle", KYN_SPAN(must_fail_by_child_with_needle), must_fail_by_child_with_needle));
    table.back().expected_failure = ExpectedFailure::containing("needle");
    table.push_back(row("must_fail_by_child_without_needle", KYN_SPAN(must_fail_by_child_without_needle), must_fail_by_child_without_needle));
    table.back().expected_failure = ExpectedFailure::containing("needle");
    table.push_back(row("body_failure_counts_before_child", KYN_SPAN(body_failure_counts_before_child), body_failure_counts_before_child));
    table.back().expected_failure = ExpectedFailure::containing("needle");
    table.push_back(row("passes_after", KYN_SPAN(passes_after), passes_after));
    table.push_back(row("breaks_the_streams", KYN_SPAN(breaks_the_streams), breaks_the_streams));
    table.push_back(row("prints_after_broken_streams", KYN_SPAN(prints_after_broken_streams), prints_after_broken_streams));
    table.push_back(row("prints_megabytes", KYN_SPAN(prints_megabytes), prints_megabytes));
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(trials_table());
    return 0;
}
