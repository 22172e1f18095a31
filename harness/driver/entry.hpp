// From process entry to exit status: start-up of the runtime and the suite's hand-over.
#pragma once

#include <string>
#include <vector>

#include "harness/core/test_case.hpp"

namespace harness {

// Process start-up, before anything else: standard streams reopened on /dev/null when closed
// (abort if that fails), SIGPIPE ignored, SIGCHLD back to its default action (whatever the
// parent left it as), the process's life (harness/process/life.hpp: signals, output routing, the
// ending of uncaught failures, the forked-child rule), and the main thread named "main".
void start_runtime(int argc, char** argv);

// Collects the process's arguments, checks the table and hands it to run_suite. The table is
// taken over (a suite builds it for the call, so it moves in rather than being copied; a caller
// that keeps its own passes a copy). Returns when the process is to end with status 0; ends it
// itself with 101 otherwise.
void run_builtin_suite(std::vector<TestCase> table);

// Parses the options, then lists or runs the tests. Same result convention as above.
void run_suite(const std::vector<std::string>& args, std::vector<TestCase> tests);

}  // namespace harness
