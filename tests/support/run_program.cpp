/*
 * Starts child processes with posix_spawn, with pipes for their output and a filtered environment,
 * and collects what they print. run_program does it in one call: it feeds the input, drains both
 * outputs in a poll loop, then reaps the child, killing it past the deadline. RunningProgram keeps
 * the child and its pipes between calls; its waiting methods go through read_some, which appends
 * to the stored output, so text read during one wait is still there for the next. golden_mismatch
 * builds on run_program to describe a difference with diff.
 */
#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace test_support {
namespace {

// The posix_spawn family returns its error number instead of setting errno, so the result itself
// becomes the error code of the exception.
void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

// The null-terminated array of C strings that exec and posix_spawn take.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    // The pointers borrow the strings' own buffers: `strings` has to stay alive and unchanged
    // until the spawn call has returned.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (at least 1, so a poll still wakes up), or -1 without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    // Rounded up so that a poll does not wake just before the deadline: 2.3 ms left gives a
    // timeout of 3.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

bool passed(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

// Waits for the child; past the deadline it is killed first, and the run marked as timed out.
void reap(pid_t pid, const std::optional<Clock::time_point>& deadline, ProgramRun& run) {
    // Closed pipes do not prove that the child has ended, so it may still have to be waited for
    // here. waitpid takes no timeout, hence the check every 5 ms.
    if (deadline && !run.timed_out) {
        while (true) {
            const pid_t done = ::waitpid(pid, &run.wait_status, WNOHANG);
            if (done == pid) return;
            if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
            // Tested after waitpid, so a child that has already ended is not reported as timed
            // out, even when the deadline has passed as well.
            if (passed(deadline)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.timed_out = true;
    }
    // With the kill sent first, the blocking wait below is short. Without a deadline nothing is
    // killed, and that wait lasts as long as the child runs.
    if (run.timed_out) ::kill(pid, SIGKILL);
    while (::waitpid(pid, &run.wait_status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const auto eq = text.find('=');
        // The machine's own settings never leak into a child: the harness's, a CI job's
        // sharding (which would split the child's run), and a card that Slurm or CTest gave
        // the tests' own run (the stand-in runners would name it in their output).
        if (eq == std::string_view::npos || text.starts_with("KYN_") ||
            text.starts_with("TEST_TOTAL_SHARDS=") || text.starts_with("TEST_SHARD_") ||
            text.starts_with("SLURM_STEP_GPUS=") || text.starts_with("SLURM_JOB_GPUS=") ||
            text.starts_with("CTEST_RESOURCE_GROUP_"))
            continue;
        // Split at the first '=', so "A=b=c" gives the name A and the value "b=c". If a name
        // occurs twice, emplace keeps the first value.
        env.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    // Applied after the filter, so a test can still hand its child a KYN_ or sharding variable on
    // purpose.
    for (const auto& [name, value] : changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    std::vector<std::string> block;
    block.reserve(env.size());
    for (const auto& [name, value] : env) block.push_back(name + '=' + value);
    return block;
}

bool ProgramRun::exited() const {
    return WIFEXITED(wait_status);
}
int ProgramRun::exit_code() const {
    // -1 lies outside the 0 to 255 of a real exit code, so a child ended by a signal cannot pass
    // for one that exited.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2];
    // Close-on-exec keeps the raw pipe ends out of the child; the copies dup2 makes on 0, 1 and 2
    // do not carry the flag. A child that inherited the writing end of its own input would never
    // see the end of it.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "file actions");
    check(posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0), "dup2 stdin");
    if (options.no_stdout_descriptor)
        check(posix_spawn_file_actions_addclose(&actions, 1), "close stdout");
    else
        check(posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1), "dup2 stdout");
    check(posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2), "dup2 stderr");

    std::vector<std::string> env = child_environment(options.env);
    // `args` is the whole argv, argument 0 included, as the call in golden_mismatch shows with
    // "diff". The program path is filled in only when the list is empty.
    std::vector<std::string> argv_storage = args;
    if (argv_storage.empty()) argv_storage.push_back(program);
    std::vector<char*> envp = pointers_to(env);
    std::vector<char*> argv = pointers_to(argv_storage);

    // Closed before the spawn, so that even the child's first write finds no reader.
    if (options.close_stdout) ::close(out_pipe[0]);
    // O_NONBLOCK belongs to the open file description, which the child's descriptor 1 shares
    // through dup2, so setting it on this end reaches the child.
    if (options.nonblocking_stdout && ::fcntl(out_pipe[1], F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("fcntl O_NONBLOCK failed");
    std::optional<Clock::time_point> deadline;
    if (options.time_bound) deadline = Clock::now() + *options.time_bound;
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent must give up its copies of the child's ends: while it held a writing end, reads
    // here would not reach end of file and the loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    check(spawned, "posix_spawn");

    ProgramRun run;
    std::size_t written = 0;
    int in_fd = in_pipe[1];
    // With nothing to feed, closing at once lets the child read end of file straight away.
    if (options.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    int out_fd = options.close_stdout ? -1 : out_pipe[0];
    int err_fd = err_pipe[0];
    // From here a descriptor of -1 means closed; poll ignores negative entries, so the array keeps
    // its fixed positions. Reading both outputs in one loop keeps a child from blocking on a full
    // error pipe while only its standard output is being read.
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        // Leaving with `timed_out` set makes reap skip its grace loop and kill the child directly.
        // A poll that merely ran out of time leaves no events and comes back to this test.
        if (passed(deadline)) {
            run.timed_out = true;
            for (const int fd : {out_fd, err_fd, in_fd})
                if (fd >= 0) ::close(fd);
            break;
        }
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        const int ready = ::poll(fds, 3, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a hang-up is reported unasked, and the read that
            // follows returns 0, which closes the descriptor.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            // At most 4096 bytes per 200 microseconds is about 20 MB/s; 65536 waiting bytes take
            // 16 reads and at least 3.2 ms of pauses.
            const bool slow = i == 0 && options.slow_reader;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, slow ? 4096 : sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
                if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                (i == 0 ? out_fd : err_fd) = -1;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n =
                ::write(in_fd, options.input.data() + written, options.input.size() - written);
            // A write may take only part of the input, so `written` is the offset where the next
            // one resumes.
            if (n > 0) written += static_cast<std::size_t>(n);
            // An error other than an interruption counts as everything written: the rest of the
            // input is dropped and the descriptor closed below.
            if (n < 0 && errno != EINTR) written = options.input.size();
            if (written == options.input.size()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    reap(pid, deadline, run);
    return run;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const ProgramOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "file actions");
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1), "dup2 stdout");
    check(posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2), "dup2 stderr");

    std::vector<std::string> env = child_environment(options.env);
    std::vector<char*> envp = pointers_to(env);
    std::vector<std::string> argv_storage = args;
    if (argv_storage.empty()) argv_storage.push_back(program);
    std::vector<char*> argv = pointers_to(argv_storage);

    // The usual dispositions of the signals tests send, whatever this process inherited (a
    // shell's background job ignores SIGINT), and no signal blocked.
    posix_spawnattr_t attributes;
    check(posix_spawnattr_init(&attributes), "spawn attributes");
    sigset_t defaults;
    sigset_t empty;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&defaults, signal_number);
    sigemptyset(&empty);
    check(posix_spawnattr_setsigdefault(&attributes, &defaults), "signal defaults");
    check(posix_spawnattr_setsigmask(&attributes, &empty), "signal mask");
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_process_group) {
        // Group 0 stands for the child's own pid, which makes it the leader of a new group.
        flags |= POSIX_SPAWN_SETPGROUP;
        check(posix_spawnattr_setpgroup(&attributes, 0), "process group");
    }
    check(posix_spawnattr_setflags(&attributes, flags), "spawn flags");

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    // A constructor that throws does not get its destructor run, so both reading ends are closed
    // by hand before check throws.
    if (spawned != 0) {
        ::close(out_fd_);
        ::close(err_fd_);
        check(spawned, "posix_spawn");
    }
    pid_ = pid;
    // A pidfd becomes readable when the process ends, so one poll can wait for output and for the
    // exit together.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
    if (pidfd_ < 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        throw std::runtime_error("pidfd_open failed");
    }
}

RunningProgram::~RunningProgram() {
    // Once reaped, the pid may belong to another process, so it must not be signalled again.
    // SIGKILL also ends a stopped child, so the wait below does not hang on one.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (const int fd : {pidfd_, out_fd_, err_fd_})
        if (fd >= 0) ::close(fd);
}

bool RunningProgram::read_some(int timeout_ms, bool watch_exit) {
    // False means both streams are closed and the exit is not being watched. A timeout without new
    // bytes still returns true, so callers keep their own deadline.
    if (out_fd_ < 0 && err_fd_ < 0 && !watch_exit) return false;
    pollfd fds[3] = {
        {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {watch_exit ? pidfd_ : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout_ms);
    // An interrupted poll leaves the events at zero, so the loop below reads nothing and the
    // caller simply tries again.
    if (ready < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[65536];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
    return true;
}

namespace {
using Clock = std::chrono::steady_clock;

// Unlike poll_timeout this can reach 0, which callers take as the signal to stop. Rounding up
// means 0 appears only once the deadline is reached.
int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
}
}  // namespace

bool RunningProgram::wait_for_output(const std::string& text, bool on_err, int limit_ms,
                                     std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // Searches the whole collected stream each time, so a text split across two reads is still
    // found. Matches do not overlap: "aa" occurs once in "aaa".
    const auto occurrences = [&] {
        const std::string& stream = on_err ? err_ : out_;
        std::size_t found = 0;
        for (std::size_t at = stream.find(text); at != std::string::npos;
             at = stream.find(text, at + text.size()))
            ++found;
        return found;
    };
    // Counted before reading, so output collected by an earlier call can satisfy the wait at once,
    // and bytes that came just before the streams closed are still looked at.
    while (occurrences() < count) {
        const int left = milliseconds_left(deadline);
        if (left == 0 || !read_some(left, false)) return false;
    }
    return true;
}

void RunningProgram::read_until_quiet(int quiet_ms, int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (true) {
        const std::size_t before = out_.size() + err_.size();
        const int left = milliseconds_left(deadline);
        if (left == 0) return;
        // The quiet period is cut to the time left: with `quiet_ms` 100 and 30 ms to the limit,
        // the poll lasts 30 ms at most.
        if (!read_some(std::min(quiet_ms, left), false)) return;
        if (out_.size() + err_.size() == before) return;
    }
}

bool RunningProgram::wait_until_stopped(int limit_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    while (true) {
        siginfo_t info{};
        // WNOWAIT leaves the stop on record, so asking again gives the same answer. With WNOHANG a
        // return of 0 can also mean no news, and then `si_pid` stays 0, hence the second test.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            return true;
        const int left = milliseconds_left(deadline);
        if (left == 0) return false;
        // A stop is not something a descriptor reports: look again after a short while.
        if (!read_some(std::min(left, 20), false))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
    }
}

void RunningProgram::close_stdout() {
    if (out_fd_ >= 0) ::close(out_fd_);
    // Marks the stream as closed for read_some and the destructor; closing the old number twice
    // could hit a descriptor opened since.
    out_fd_ = -1;
}

std::optional<int> RunningProgram::wait(int limit_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // After the child is reaped, a further call skips this loop and returns the stored status.
    while (!reaped_) {
        const pid_t waited = ::waitpid(pid_, &status_, WNOHANG);
        if (waited == pid_) {
            reaped_ = true;
            break;
        }
        if (waited < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        const int left = milliseconds_left(deadline);
        // The child is left running and unreaped, so a caller may send a signal and wait again.
        if (left == 0) return std::nullopt;
        // Reading while waiting keeps a child with much output from blocking on a full pipe and so
        // not ending. The watched pidfd wakes the poll at the exit.
        read_some(left, true);
    }
    // Whatever the child wrote is in the pipes by now; only a process it left behind can keep
    // them open, so this need not wait long.
    deadline = Clock::now() + std::chrono::milliseconds(std::min(limit_ms, 2000));
    while (true) {
        const int left = milliseconds_left(deadline);
        if (left == 0 || !read_some(left, false)) break;
    }
    return status_;
}

// Reads until end of file instead of asking for a size, which /proc files give as 0. A file that
// cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> golden_mismatch(const std::string& path, const std::string& actual) {
    const char* update = std::getenv("KYN_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites the golden file; with any other value the comparison still
    // runs.
    if (update != nullptr && std::strcmp(update, "1") == 0) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << actual;
        return std::nullopt;
    }
    const std::string expected = read_file(path);
    if (expected == actual) return std::nullopt;
    // diff reads this file by its path, so the object has to stay in scope until run_program
    // returns.
    const TempFile actual_file(actual, "kyn-golden");
    const ProgramRun diff =
        run_program("/usr/bin/diff", {"diff", "-u", "--label", "expected " + path, "--label",
                                      "actual", path, actual_file.path()});
    // diff reports trouble, such as a missing golden file, on standard error; the fixed text then
    // keeps the returned mismatch from being empty.
    return diff.out.empty() ? std::string("golden file differs (and diff printed nothing)")
                            : diff.out;
}

}  // namespace test_support
