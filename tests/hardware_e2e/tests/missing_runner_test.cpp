// The suite built with a runner directory that holds no runners: every launch fails.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "harness/core/io_error.hpp"
#include "tests/hardware_e2e/tests/suite_names.hpp"
#include "tests/hardware_e2e/tests/test_support.hpp"
#include "tests/support/scoped_env.hpp"

namespace harness {
namespace {

// Runs each suite test by name and compares its failure message in full, then the head of its
// report. The error text in both comes from IoError's own describe(), so the checks on not_found
// are what tie that text to the number, the kind and the system's wording.
TEST(MissingRunner, LaunchFailureNamesTheErrorAndTheLaunchCheck) {
    test_support::ScopedEnv backtrace("KYN_BACKTRACE", "0");
    const std::string not_found = IoError{ENOENT}.describe();
    // The structured form names the number, the kind and the system's text.
    EXPECT_NE(not_found.find('2'), std::string::npos);
    EXPECT_NE(not_found.find("not found"), std::string::npos);
    EXPECT_NE(not_found.find(std::strerror(ENOENT)), std::string::npos);

    struct Case {
        std::string name;
        const char* message;
        const char* position;
    };
    // Each position is a line and column in suite.cpp, so moving a launch check there means
    // changing it here too.
    const Case cases[] = {
        {testing::suite_names::compute, "launch single-threaded M730 test runner", "8:10"},
        {testing::suite_names::host, "launch M730 host exchange test runner", "17:10"},
        {testing::suite_names::remote, "launch remote-tile M730 D2H test runner", "32:10"},
    };
    for (const auto& c : cases) {
        const auto run = testing::run_as_test(c.name);
        const std::string message = std::string(c.message) + ": " + not_found;
        EXPECT_EQ(run.failure, message);
        const std::string first_lines = "thread '" + c.name +
                                        "' failed at tests/hardware_e2e/suite.cpp:" + c.position +
                                        ":\n" + message + "\n";
        // Compares only as many characters as the expected head has, so whatever the report holds
        // after the message is not checked.
        EXPECT_EQ(run.report.substr(0, first_lines.size()), first_lines);
    }
}

}  // namespace
}  // namespace harness
