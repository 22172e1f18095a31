/*
 * Maps a termination status to a test result: 0 passes, while 3 or -1 fails with that number in
 * the message.
 */
#include "harness/core/test_case.hpp"

#include <string>

namespace harness {

TestResult judge_return_value(int status) {
    if (status == 0) return TestResult::ok();
    return TestResult::failure(
        "the test returned a termination value with a non-zero status code (" +
        std::to_string(status) + ") which indicates a failure");
}

}  // namespace harness
