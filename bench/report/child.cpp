/*
 * Starts one helper at a time with posix_spawn, waits for it under a deadline and turns its wait
 * status and rusage into a ChildResult. Control rests on a blocked signal set: once
 * prepare_child_handling has blocked SIGCHLD and the stop signals, run_child takes them
 * synchronously with sigtimedwait, so the one must run before the other. Captured output goes to
 * unlinked temporary files instead of pipes, so the parent need not drain anything while the child
 * runs and reads the files back after reaping it.
 */
#include "bench/report/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace bench_report {

namespace {

// Requests to end the whole report. Once blocked they stay pending until run_child or
// exit_if_interrupted takes them.
constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// One set serves three uses that must agree: the mask blocked at the start, the signals run_child
// waits for, and the ones reset to default in the child. A stop signal waited for without being
// blocked could end the process before the child is killed.
sigset_t waited_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

// The status is 128 plus the signal number: 130 for SIGINT (2), 143 for SIGTERM (15). _Exit skips
// destructors and atexit handlers, so the figures printed so far are flushed by hand.
[[noreturn]] void stop_after_signal(int signal) {
    std::fprintf(stderr, "bench_report: stopped by signal %d\n", signal);
    std::fflush(stdout);
    std::_Exit(128 + signal);
}

// A descriptor closed on scope exit.
class Descriptor {
public:
    // Accepts the -1 of a failed open as well; the destructor then closes nothing, and run_child
    // tests for it through get().
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// An anonymous temporary file (unlinked at once) for a child's output.
int anonymous_file() {
    const char* directory = std::getenv("TMPDIR");
    std::string path =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
        "/bench_report.XXXXXX";
    // mkostemp replaces the X's in path with the name it chose, which unlink then uses.
    // Close-on-exec keeps this descriptor out of the helper, which gets only the dup2 copy.
    // Returns -1 on failure.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

std::string read_all(int fd) {
    std::string text;
    // The child wrote through a duplicate that shares this descriptor's offset, so the offset
    // stands at the end of the output; without the rewind the first read would find nothing.
    if (::lseek(fd, 0, SEEK_SET) != 0) return text;
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// Settings that would change what the helpers do are left out; the command adds its own.
bool inherited(std::string_view entry) {
    // Matched as prefixes: an entry ending in '=' drops one exact variable, one ending in '_' a
    // whole family. KYN_BENCH_TEST_COUNT=500 in our own environment falls to KYN_BENCH_, while the
    // same setting in command.env gets through, because run_child appends that list unfiltered.
    static constexpr std::array<std::string_view, 11> kDropped{"KYN_TEST_",
                                                               "KYN_BENCH_",
                                                               "KYN_EXPERIMENTAL_BUILD=",
                                                               "KYN_MIN_STACK=",
                                                               "KYN_BACKTRACE=",
                                                               "TEST_TOTAL_SHARDS=",
                                                               "TEST_SHARD_INDEX=",
                                                               "TEST_SHARD_STATUS_FILE=",
                                                               "GTEST_",
                                                               "BENCHMARK_",
                                                               "TEST_PREMATURE_EXIT_FILE="};
    for (const std::string_view prefix : kDropped)
        if (entry.starts_with(prefix)) return false;
    return true;
}

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// WEXITSTATUS and WTERMSIG mean something only after the matching WIF test, hence the order.
std::string status_problem(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

std::string tail_of(const std::string& text, std::size_t size) {
    // The dots mark text that was cut, so the result can be three bytes longer than size.
    std::string tail = text.size() > size ? "..." + text.substr(text.size() - size) : text;
    while (!tail.empty() && tail.back() == '\n') tail.pop_back();
    return tail;
}

}  // namespace

void prepare_child_handling() {
    // Standard streams that were closed would be handed out as our temporary files.
    while (true) {
        // open returns the lowest free descriptor, so each pass fills one gap among 0, 1 and 2,
        // and the first result above 2 shows that no gap is left. With only 1 closed, the first
        // open takes 1 and keeps it, and the second lands above 2 and is closed.
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0 || fd > STDERR_FILENO) {
            if (fd >= 0) ::close(fd);
            break;
        }
    }
    // A SIGCHLD left ignored by whoever started us would reap our children before wait4 could
    // read their usage; a handler that is never run (the signal stays blocked) rules that out.
    struct sigaction child_action {};
    child_action.sa_handler = [](int) {};
    sigemptyset(&child_action.sa_mask);
    ::sigaction(SIGCHLD, &child_action, nullptr);
    const sigset_t set = waited_signals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void exit_if_interrupted() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStopSignals) sigaddset(&stops, signal);
    // A zero timeout makes this a poll: with no stop signal pending, sigtimedwait fails at once
    // and the caller carries on.
    const timespec now{0, 0};
    const int signal = ::sigtimedwait(&stops, nullptr, &now);
    if (signal > 0) stop_after_signal(signal);
}

std::string describe(const Command& command) {
    std::string text;
    for (const std::string& setting : command.env) text += setting + " ";
    // Drops the directory: program /opt/b/tool with env A=1 and args -n 5 reads "A=1 tool -n 5".
    const std::size_t slash = command.program.rfind('/');
    text += slash == std::string::npos ? command.program : command.program.substr(slash + 1);
    for (const std::string& arg : command.args) text += " " + arg;
    return text;
}

ChildResult run_child(const Command& command) {
    ChildResult result;
    const Descriptor null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Descriptor output(command.keep_stdout ? anonymous_file()
                                                : ::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const Descriptor errors(anonymous_file());
    if (null_input.get() < 0 || output.get() < 0 || errors.get() < 0) {
        result.problem = std::string("cannot open the child's streams: ") + std::strerror(errno);
        return result;
    }

    // environment and args own the bytes that envp and argv point to. Both must be complete before
    // any pointer is taken, since growth can move short strings along with their vector, and both
    // must live until posix_spawn returns.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (inherited(*entry)) environment.emplace_back(*entry);
    environment.insert(environment.end(), command.env.begin(), command.env.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{command.program};
    args.insert(args.end(), command.args.begin(), command.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 to 2 were filled at startup, so none of these sources is itself a target and
    // no dup2 overwrites a source that a later one needs. The copies lose close-on-exec and so
    // survive into the helper.
    posix_spawn_file_actions_adddup2(&actions, null_input.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked mask survives exec; without this empty one the helper would start with SIGINT,
    // SIGTERM and SIGCHLD blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Ignored signals stay ignored across exec too, so a report started with SIGHUP or SIGPIPE
    // ignored would otherwise pass that on.
    sigset_t defaults = waited_signals();
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Taken before the spawn, so both the wall time and the limit include process creation.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, and uses the path as given,
    // without a PATH search.
    const int spawn_error = ::posix_spawn(&pid, command.program.c_str(), &actions, &attributes,
                                          argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawn_error != 0) {
        result.problem = "cannot start: " + std::string(std::strerror(spawn_error));
        return result;
    }

    const auto deadline = start + command.limit;
    const sigset_t set = waited_signals();
    int status = 0;
    rusage usage{};
    while (true) {
        // Poll first, then sleep. A child that exits between this call and sigtimedwait leaves its
        // blocked SIGCHLD pending, so the sleep ends at once and no exit is missed. A SIGCHLD left
        // over from an earlier child costs one extra pass.
        const pid_t reaped = ::wait4(pid, &status, WNOHANG, &usage);
        if (reaped == pid) break;
        if (reaped < 0 && errno != EINTR) {
            result.problem = std::string("wait4 failed: ") + std::strerror(errno);
            return result;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        // The kill is followed by a blocking wait4, so no zombie remains. On this path wall, cpu
        // and max_rss stay zero.
        if (left <= std::chrono::steady_clock::duration::zero()) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            result.problem =
                "ran over its " + std::to_string(command.limit.count()) + " s limit and was killed";
            return result;
        }
        // timespec wants the nanoseconds below one billion: 2.5 s left becomes 2 and 500000000.
        // When the wait times out, the next pass polls once more before it gives up.
        const auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait_for{static_cast<time_t>(left_ns / 1000000000),
                                static_cast<long>(left_ns % 1000000000)};
        const int signal = ::sigtimedwait(&set, nullptr, &wait_for);
        if (signal > 0 && signal != SIGCHLD) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            stop_after_signal(signal);
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    result.wall = wall.count();
    result.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    // Linux reports ru_maxrss in KiB: 2048 becomes 2097152 bytes.
    result.max_rss = static_cast<double>(usage.ru_maxrss) * 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.problem = status_problem(status);
        const std::string said = tail_of(read_all(errors.get()), 300);
        if (!said.empty()) result.problem += "; its standard error ends: " + said;
    }
    if (command.keep_stdout) result.stdout_text = read_all(output.get());
    return result;
}

}  // namespace bench_report
