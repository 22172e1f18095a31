// Running one helper program and reading what it cost: wall time, CPU time and peak memory.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench_report {

struct Command {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // after argv[0]
    std::vector<std::string> env;   // NAME=VALUE, added to a cleaned copy of our environment
    std::chrono::seconds limit{120};
    bool keep_stdout = false;  // otherwise standard output goes to /dev/null
};

struct ChildResult {
    std::string problem;      // empty when the program ran and exited with status 0
    double wall = 0;          // seconds, from spawn to reaped
    double cpu = 0;           // user + system seconds
    double max_rss = 0;       // bytes
    std::string stdout_text;  // only with keep_stdout

    [[nodiscard]] bool ok() const { return problem.empty(); }
};

// Call first in main, before any thread exists: blocks SIGCHLD and the termination signals so
// that waits can be bounded with sigtimedwait and an interrupt never leaves a child behind.
void prepare_child_handling();

// Spawns the command, waits for it at most its limit (then kills it) and reports its cost.
[[nodiscard]] ChildResult run_child(const Command& command);

// Ends the process (status 130) when an interrupt or termination request is pending. Called
// between in-process measurements, where no wait would notice it.
void exit_if_interrupted();

// The command line as a shell would take it, for notes.
[[nodiscard]] std::string describe(const Command& command);

}  // namespace bench_report
