// Marks the processes of one run of a program under test: a variable in its environment, which
// every process it starts inherits (runners, what runners start), so that a test can ask which of
// them are still there once the run has ended.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace test_support {

// At the end of its scope every process still holding the mark is killed, so that a failing
// test leaves nothing behind.
class RunMark {
public:
    RunMark();
    ~RunMark();
    RunMark(const RunMark&) = delete;
    RunMark& operator=(const RunMark&) = delete;

    void add_to(ProgramOptions& options) const;
    // The mark as an environment entry, "NAME=VALUE", for a process started otherwise.
    [[nodiscard]] std::string variable() const;

    // The processes that hold the mark, but for `except`. A process that has ended but is not
    // yet reaped shows no environment, so it does not count.
    [[nodiscard]] std::vector<int> processes(int except = -1) const;

private:
    std::string value_;
};

}  // namespace test_support
