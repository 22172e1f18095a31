#include "harness/core/test_case.hpp"

namespace harness {

std::string_view test_mode_word(const TestCase& test) {
    if (test.ignored) return {};
    if (test.expected_failure.kind != ExpectedFailure::Kind::NotExpected) return "must fail";
    if (test.expects_build_error) return "compile fail";
    if (test.build_only) return "compile";
    return {};
}

}  // namespace harness
