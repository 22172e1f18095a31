// Starting a runner program and waiting for it: the suite's only contact with its runners.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "harness/core/io_error.hpp"
#include "tests/hardware_e2e/exit_status.hpp"

namespace harness {

// What to start: a program by path, with environment variables added to the suite's own.
//
// The child gets the path as its only argument (argument 0), the suite's working directory and
// its standard input, output and error, shared rather than captured, so a runner's output
// reaches the console as it is written; when the run's report is machine-readable, the child's
// standard output is the suite's standard error instead (harness/process/runners.hpp). The
// broken-pipe signal is back at its default action and no signal is blocked, whatever the suite
// itself or the calling thread had set. The child is in the suite's process group, one job of
// the shell with it, and on the record of live runners while it runs: neither it nor anything
// it starts outlives the suite, however the suite ends (harness/process/life.hpp).
class LaunchDescription {
public:
    // Called once per launch with the program's absolute path. The path is used as it is:
    // there is no search of PATH and no shell.
    explicit LaunchDescription(std::string program) : program_(std::move(program)) {}

    // Called before the launch; a later addition of the same name replaces the earlier value.
    void add_env(std::string name, std::string value);

    // Starts the child and blocks until it ends. Yields its wait status, or the system's error
    // when it cannot be started (missing, not executable, ...) or waited for. A name that is
    // empty or holds '=' or a NUL byte, or a NUL byte in a value or the path, yields EINVAL
    // without starting anything; once the suite has begun to end early, ECANCELED.
    //
    // With a runner time limit (KYN_RUNNER_TIMEOUT), a child still running when it passes is
    // asked to end (SIGTERM) and killed (SIGKILL) after a grace period, and the status says so;
    // the calling thread's std::cerr (the test's captured output) gets a line naming the
    // program and the limit first. A child that not even SIGKILL ends yields ETIMEDOUT.
    [[nodiscard]] IoOr<ExitStatus> launch_and_wait() const;

    // The environment block the child gets, as "NAME=VALUE" entries, when variables were added:
    // `base` (the suite's environment, null-terminated) with the additions applied, each name
    // once, sorted by name in byte order. When `base` holds a name more than once the later
    // entry wins, as an addition would; entries without '=' are dropped.
    [[nodiscard]] std::vector<std::string> rebuilt_environment(const char* const* base) const;

    // The program's file name, as messages name it: "kyn-host-e2e".
    [[nodiscard]] std::string program_name() const;

private:
    std::string program_;
    std::vector<std::pair<std::string, std::string>> added_;
};

}  // namespace harness
