/*
 * Checks how a test's returned status becomes a result: no status and 0 both pass, while a
 * positive and a negative one each fail with a message that quotes the number.
 */
#include "harness/core/test_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace harness {
namespace {

TEST(JudgeReturnValue, ZeroPassesAnyOtherStatusFails) {
    EXPECT_TRUE(judge_return_value().is_ok());
    EXPECT_TRUE(judge_return_value(0).is_ok());
    for (const int status : {3, -1}) {
        const TestResult result = judge_return_value(status);
        ASSERT_FALSE(result.is_ok());
        EXPECT_EQ(result.message(),
                  "the test returned a termination value with a non-zero status code (" +
                      std::to_string(status) + ") which indicates a failure");
    }
}

}  // namespace
}  // namespace harness
