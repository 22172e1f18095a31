// The environment of the command-line tests: none of the variables the command line reads.
#pragma once

#include <string>
#include <vector>

#include "tests/support/scoped_env.hpp"

namespace harness::testing {

// Every variable the command line may read.
inline const std::vector<std::string>& cli_variables() {
    static const std::vector<std::string> names = {"KYN_TEST_THREADS",
                                                   "KYN_TEST_NO_CAPTURE",
                                                   "KYN_TEST_SHUFFLE",
                                                   "KYN_TEST_SHUFFLE_SEED",
                                                   "KYN_TEST_TIME_UNIT",
                                                   "KYN_TEST_TIME_INTEGRATION",
                                                   "KYN_TEST_TIME_DOCUMENTATION",
                                                   "KYN_EXPERIMENTAL_BUILD",
                                                   "KYN_BACKTRACE"};
    return names;
}

// Clears every variable the command line may read for a test, and restores them afterwards.
class CleanCliEnvironment : public test_support::ScopedEnv {
public:
    CleanCliEnvironment() : ScopedEnv(cli_variables()) {}
};

}  // namespace harness::testing
