// Helpers for the suite's tests: a clean runner environment, running one of the suite's tests on
// a named test thread, and reading what a probe runner reported. The generic helpers (scoped
// environment changes, descriptor capture, temporary directories) are in tests/support.
#pragma once

#include <unistd.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "harness/process/failure.hpp"
#include "harness/run/registration.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace harness::testing {

// Clears the stand-in runners' action variables, the three runner settings and the variables
// in which a scheduler names a card for a scope, so that each test states exactly what its
// runners see, even when the tests themselves run inside a Slurm job or a CTest allocation.
class CleanRunnerEnvironment : public test_support::ScopedEnv {
public:
    CleanRunnerEnvironment()
        : ScopedEnv(std::vector<std::string>{
              "KYN_SIM_COMPUTE_EXCHANGE", "KYN_SIM_HOST_EXCHANGE", "KYN_SIM_REMOTE_D2H",
              "KYN_HOST_TEST_REMOTE_D2H", "KYN_HOST_TEST_TILE", "KYN_HOST_TEST_BYTES",
              "SLURM_STEP_GPUS", "SLURM_JOB_GPUS", "CTEST_RESOURCE_GROUP_0_M730"}) {}
};

// What a test did when run as a test: its failure message (none when it passed) and the failure
// report it wrote to std::cerr.
struct TestRun {
    std::optional<std::string> failure;
    std::string report;
};

// The suite's test of that name, as its table holds it.
inline TestCase registered_test(const std::string& name) {
    for (TestCase& test : registered_tests())
        if (test.name == name) return test;
    throw std::invalid_argument("the suite has no test named " + name);
}

// Runs the suite's test `name` on its own thread bearing its name, as the harness runs a test,
// with std::cerr swapped for a buffer while it runs.
inline TestRun run_as_test(const std::string& name) {
    const TestCase test = registered_test(name);
    TestRun run;
    std::ostringstream report;
    std::streambuf* const old = std::cerr.rdbuf(report.rdbuf());
    std::thread worker([&] {
        set_current_thread_name(name);
        try {
            const TestResult result = std::get<PlainTest>(test.body).run();
            if (!result.is_ok()) run.failure = result.message();
        } catch (const TestFailure& failure) {
            run.failure = failure.message();
        }
    });
    worker.join();
    std::cerr.rdbuf(old);
    run.report = report.str();
    return run;
}

// What a probe runner was started with (see launch_probe.cpp).
struct ProbeReport {
    std::vector<std::string> argv;
    std::string cwd;
    std::string sigpipe;
    std::string blocked;
    std::vector<std::string> env;
};

// An environment entry as the probe wrote it back to what it was ("\\" and "\n" stand for a
// backslash and a line feed).
inline std::string unescape_probe_value(const std::string& written) {
    std::string value;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && i + 1 < written.size()) {
            ++i;
            value += written[i] == 'n' ? '\n' : written[i];
        } else {
            value += written[i];
        }
    }
    return value;
}

inline ProbeReport read_probe_report(const std::string& path) {
    ProbeReport report;
    std::istringstream lines(test_support::read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "argv") report.argv.push_back(value);
        if (key == "cwd") report.cwd = value;
        if (key == "sigpipe") report.sigpipe = value;
        if (key == "blocked") report.blocked = value;
        if (key == "env") report.env.push_back(unescape_probe_value(value));
    }
    return report;
}

// The calling process's environment block, in order.
inline std::vector<std::string> current_environment() {
    std::vector<std::string> block;
    for (char** entry = environ; *entry != nullptr; ++entry) block.emplace_back(*entry);
    return block;
}

inline std::string current_directory() {
    std::vector<char> buffer(4096);
    return ::getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data()) : "";
}

}  // namespace harness::testing
