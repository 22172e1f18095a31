// Runs a program of the project as a child process and collects what it printed, for the
// end-to-end tests.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace test_support {

struct ProgramRun {
    int wait_status = 0;
    std::string out;  // standard output
    std::string err;  // standard error
    // The child outlived ProgramOptions::time_bound and was killed.
    bool timed_out = false;

    [[nodiscard]] bool exited() const;
    [[nodiscard]] int exit_code() const;
};

struct ProgramOptions {
    // Variables set for the child (after removing every KYN_ variable, the sharding variables
    // and the card variables of Slurm and CTest from the test's own environment, so the
    // machine's settings never leak in); an empty optional unsets one.
    std::map<std::string, std::optional<std::string>> env;
    // Bytes fed to standard input (closed after).
    std::string input;
    // Close the reading end of standard output before the child writes (a closed pipe).
    bool close_stdout = false;
    // Start the child with descriptor 1 not open at all.
    bool no_stdout_descriptor = false;
    // Give the child a standard output pipe whose writing end is non-blocking, so that a write
    // to a full pipe fails with EAGAIN instead of waiting.
    bool nonblocking_stdout = false;
    // Read standard output in small pieces with a pause after each, so that the pipe fills up
    // and the child has to wait for its reader.
    bool slow_reader = false;
    // Start the child as the leader of a process group of its own, which a test can stop and
    // continue as a shell stops and continues a job.
    bool own_process_group = false;
    // How long the child may run before it is killed with SIGKILL (its run then has
    // `timed_out` set). A test that must fail rather than hang when a fault comes back sets it;
    // it is a bound on waiting, never a measure of speed.
    std::optional<std::chrono::milliseconds> time_bound;
};

// The environment block a child of the tests gets: the test's own without any KYN_ variable,
// sharding variable or scheduler's card variable (so the machine's settings never leak in),
// with `changes` applied (an empty optional unsets a name), as NAME=VALUE entries sorted by
// name.
[[nodiscard]] std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes);

// Runs `program` with `args` (argument 0 is the program path) and waits for it.
[[nodiscard]] ProgramRun run_program(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const ProgramOptions& options = {});

// A program of the project started as a child process and watched while it runs, for the tests
// that act on a run in progress (a signal, a closed pipe). Its standard output and error are
// pipes read into `out` and `err`; its standard input is empty; the signals tests send have
// their default actions and none is blocked. Every wait is bounded, and the destructor kills and
// reaps a child that is still running.
class RunningProgram {
public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const ProgramOptions& options = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] int pid() const { return pid_; }

    // Reads the child's output until standard output (or, with `on_err`, standard error) holds
    // `text` (`count` times), for up to `limit` milliseconds; true when it does.
    [[nodiscard]] bool wait_for_output(const std::string& text, bool on_err, int limit_ms,
                                       std::size_t count = 1);

    // Reads the child's output until nothing has come for `quiet_ms` milliseconds, for up to
    // `limit_ms`: what the child wrote until now is then in `out` and `err`.
    void read_until_quiet(int quiet_ms, int limit_ms);

    // Waits up to `limit_ms` until the child is stopped (by SIGTSTP or SIGSTOP), reading its
    // output meanwhile; true when it is.
    [[nodiscard]] bool wait_until_stopped(int limit_ms);

    // Closes the reading end of the child's standard output: its next write there fails.
    void close_stdout();

    // Waits up to `limit_ms` for the child to end, reading its output meanwhile, and reaps it;
    // then reads what is left until both pipes are closed, for up to two seconds more (a process
    // it left behind may hold them). The wait status, or none when the child did not end in time.
    [[nodiscard]] std::optional<int> wait(int limit_ms);

    [[nodiscard]] const std::string& out() const { return out_; }
    [[nodiscard]] const std::string& err() const { return err_; }

private:
    // Reads whatever is ready within `timeout_ms`; false when nothing is left to read.
    bool read_some(int timeout_ms, bool watch_exit);

    int pid_ = -1;
    int pidfd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string out_;
    std::string err_;
};

// Compares `actual` with the golden file at `path`. With KYN_UPDATE_GOLDEN=1 in the
// environment the file is rewritten instead. On a mismatch returns a unified diff.
[[nodiscard]] std::optional<std::string> golden_mismatch(const std::string& path,
                                                         const std::string& actual);

}  // namespace test_support
