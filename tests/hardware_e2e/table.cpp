#include "tests/hardware_e2e/table.hpp"

#include "harness/core/test_case.hpp"
#include "suite_positions.hpp"
#include "tests/hardware_e2e/suite.hpp"

namespace harness {
namespace {

// A row's body: runs the test function and judges what it returns (nothing, so status 0); a
// failed check inside it ends the body with TestFailure, which the harness catches.
template <void (*Test)()>
TestResult run_test() {
    Test();
    return judge_return_value();
}

template <void (*Test)()>
TestCase row(const char* name, const SourceSpan& span) {
    TestCase test;
    test.name = name;
    test.ignored = true;
    test.ignore_reason = "requires exclusive access to a physical M730";
    test.set_span(span);
    test.expected_failure = ExpectedFailure::not_expected();
    test.kind = TestKind::Integration;
    test.body = PlainTest{TestCallable<>{&run_test<Test>}};
    return test;
}

}  // namespace

std::vector<TestCase> hardware_e2e_table() {
    using namespace hardware_e2e;
    return {
        row<&generated_compute_exchange_graph_runs_end_to_end>(
            "generated_compute_exchange_graph_runs_end_to_end",
            KYN_SPAN(generated_compute_exchange_graph_runs_end_to_end)),
        row<&generated_host_exchange_graph_runs_end_to_end>(
            "generated_host_exchange_graph_runs_end_to_end",
            KYN_SPAN(generated_host_exchange_graph_runs_end_to_end)),
        row<&generated_remote_tile_d2h_runs_end_to_end>(
            "generated_remote_tile_d2h_runs_end_to_end",
            KYN_SPAN(generated_remote_tile_d2h_runs_end_to_end)),
    };
}

}  // namespace harness
