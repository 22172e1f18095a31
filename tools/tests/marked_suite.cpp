// A suite of every mark, in no order, for the test table's tests (test_table_test.cpp).
// clang-format off
#include "harness/process/failure.hpp"
#include "harness/run/registration.hpp"

namespace {

using harness::TestResult;

KT(zulu_plain) {}
KT(alpha_ignored, ignored) {}
KT(mike_ignored_must_fail, ignored("no card"), must_fail) { return 3; }
KT(bravo_marked, must_fail_with("needle"), kind(TestKind::Documentation), build_only, expects_build_error) {
    return TestResult::failure("a needle");
}
KT(oscar_benchmark, benchmark) {
    bencher.iter([] { return 1; });
}
KT(named_otherwise, named("Zed \0 holds a NUL")) { KYN_FAIL("failed by its check"); }

}  // namespace

#include "test_table.inc"
