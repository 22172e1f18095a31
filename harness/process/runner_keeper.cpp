#include "harness/process/runner_keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "harness/core/io_error.hpp"
#include "harness/core/posix.hpp"
#include "harness/process/process_tree.hpp"

namespace harness::keeper {
namespace {

// A request larger than this is not one of ours.
constexpr std::uint32_t kLongestLaunch = 256U << 20;

void put_u32(std::string& bytes, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8U * i)) & 0xFFU);
}

void put_i64(std::string& bytes, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    put_u32(bytes, static_cast<std::uint32_t>(bits & 0xFFFF'FFFFU));
    put_u32(bytes, static_cast<std::uint32_t>(bits >> 32U));
}

void put_text(std::string& bytes, std::string_view text) {
    put_u32(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.append(text);
}

// Reads the fields of a request in order; any shortfall makes it invalid.
class Reader {
public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    bool u32(std::uint32_t& value) {
        if (rest_.size() < 4) return false;
        value = 0;
        for (unsigned i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(rest_[i])) << (8U * i);
        rest_.remove_prefix(4);
        return true;
    }
    bool i64(std::int64_t& value) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        if (!u32(low) || !u32(high)) return false;
        value = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32U) | low);
        return true;
    }
    bool text(std::string& value) {
        std::uint32_t size = 0;
        if (!u32(size) || rest_.size() < size) return false;
        value.assign(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return true;
    }
    bool texts(std::vector<std::string>& values) {
        std::uint32_t count = 0;
        if (!u32(count) || count > rest_.size()) return false;
        values.resize(count);
        return std::all_of(values.begin(), values.end(), [this](auto& v) { return text(v); });
    }
    [[nodiscard]] bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

bool read_exactly(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = retry_on_interrupt([&] { return ::read(fd, bytes + got, size - got); });
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void report(int line, Report kind, std::int32_t value) {
    const ReportRecord record{kind, value};
    (void)write_all_fd(line, reinterpret_cast<const char*>(&record), sizeof record);
}

// Blocks the signals a keeper or guard takes through a descriptor, and returns that descriptor.
int signal_descriptor(std::initializer_list<int> signals) {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal_number : signals) ::sigaddset(&set, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Drains a signal descriptor; true when one of the signals read asks to end.
bool drain_signals(int fd) {
    bool end = false;
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) end = true;
    }
    return end;
}

// Whether the calling process has any child at all, ended or not.
bool has_children() {
    siginfo_t info{};
    return !(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD);
}

// Starts the runner as `launch` says, with the three descriptors as its standard streams, the
// broken-pipe signal at its default action and no signal blocked. The runner joins the
// harness's process group; should the system refuse (the harness left its session since), it
// stays in the guard's.
int spawn_runner(const Launch& launch, int in, int out, int err, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawn_file_actions_init(&actions)) return error;
    if (int error = ::posix_spawnattr_init(&attributes)) {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    (void)::posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    (void)::posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    (void)::posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    (void)::posix_spawnattr_setsigmask(&attributes, &none);
    (void)::posix_spawnattr_setsigdefault(&attributes, &defaults);
    (void)::posix_spawnattr_setpgroup(&attributes, launch.group);
    std::vector<char*> argv;
    for (const std::string& argument : launch.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : launch.environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    int error = 0;
    const int group_flags[] = {POSIX_SPAWN_SETPGROUP, 0};
    for (const int group_flag : group_flags) {
        (void)::posix_spawnattr_setflags(
            &attributes,
            static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | group_flag));
        // posix_spawn, not posix_spawnp: the path is never looked up in PATH.
        error = ::posix_spawn(&pid, launch.path.c_str(), &actions, &attributes, argv.data(),
                              envp.data());
        if (error != EPERM || group_flag == 0) break;
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

// One runner's guard: starts it, waits for it or for an end request (or the harness's end), ends
// what is below, reports, and returns its own exit status. `signals` is its descriptor of
// SIGCHLD and the signals that ask it to end.
int run_guard(int line, int in, int out, int err, int signals) {
    char length[4];
    std::uint32_t size = 0;
    if (!read_exactly(line, length, sizeof length) ||
        !Reader(std::string_view(length, sizeof length)).u32(size) || size > kLongestLaunch)
        return 1;
    std::string request(size, '\0');
    if (!read_exactly(line, request.data(), size)) return 1;
    const std::optional<Launch> launch = decode_launch(request);
    if (!launch) return 1;

    pid_t runner = -1;
    if (const int error = spawn_runner(*launch, in, out, err, runner)) {
        report(line, Report::LaunchFailed, error);
        return 0;
    }
    ::close(in);
    ::close(out);
    ::close(err);
    report(line, Report::Started, runner);

    std::optional<int> status;
    bool end = false;
    while (!status && !end) {
        std::array<pollfd, 2> watched{{{line, POLLIN, 0}, {signals, POLLIN, 0}}};
        if (::poll(watched.data(), signals >= 0 ? 2 : 1, signals >= 0 ? -1 : 20) < 0 &&
            errno != EINTR)
            end = true;
        if (watched[0].revents != 0) {
            // An end request, or end-of-file: the harness is gone, or gave up on this runner.
            char byte = 0;
            const ssize_t got = retry_on_interrupt([&] { return ::read(line, &byte, 1); });
            if (got != 1 || byte == kEndRequest) end = true;
        }
        if (signals >= 0 && watched[1].revents != 0 && drain_signals(signals)) end = true;
        int waited = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(-1, &waited, WNOHANG)) > 0) {
            if (ended == runner) status = waited;
        }
    }
    if (!status || has_children()) {
        TreeEnding ending;
        ending.grace = launch->grace;
        ending.reaped = [&](pid_t pid, int waited) {
            if (pid == runner) status = waited;
        };
        (void)end_descendants(ending);
    }
    if (status)
        report(line, Report::Ended, *status);
    else
        report(line, Report::Abandoned, 0);
    return 0;
}

void close_all(const Descriptors& fds, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) ::close(fds[i]);
}

// Receives one request: its message and descriptors. The bytes received (0 at end-of-file, -1 on
// an error); `count` descriptors came with them, whatever else is wrong.
ssize_t receive_request(int socket, ControlMessage& message, Descriptors& fds, std::size_t& count) {
    iovec vector{&message, sizeof message};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kRequestDescriptors)] = {};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = space;
    header.msg_controllen = sizeof space;
    const ssize_t got =
        retry_on_interrupt([&] { return ::recvmsg(socket, &header, MSG_CMSG_CLOEXEC); });
    count = 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr;
         part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t here = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < here; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof(int));
            if (count < fds.size())
                fds[count++] = fd;
            else
                ::close(fd);
        }
    }
    return got;
}

bool whole_request(ssize_t got, const ControlMessage& message, std::size_t count) {
    return static_cast<std::size_t>(got) == sizeof message && message.magic == kRequestMagic &&
           count == kRequestDescriptors;
}

// A guard forked ahead of its runner, so that neither the fork nor the guard's own setting up
// lies between the harness's request and the runner's start: it waits on its socket for the
// keeper to hand it a request, and ends quietly when the keeper closes the socket instead.
struct Spare {
    pid_t pid = -1;
    int socket = -1;  // the keeper's end
};

Spare fork_spare(int control, int keeper_signals) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(control);
        ::close(ends[0]);
        if (keeper_signals >= 0) ::close(keeper_signals);
        (void)::prctl(PR_SET_NAME, "kyn-runner-guard", 0UL, 0UL, 0UL);
        become_subreaper();
        const int signals = signal_descriptor({SIGCHLD, SIGTERM, SIGINT, SIGHUP});
        ControlMessage message;
        Descriptors fds{};
        std::size_t count = 0;
        const ssize_t got = receive_request(ends[1], message, fds, count);
        ::close(ends[1]);
        if (!whole_request(got, message, count)) {
            close_all(fds, count);
            std::_Exit(0);
        }
        std::_Exit(run_guard(fds[3], fds[0], fds[1], fds[2], signals));
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return {};
    }
    return {pid, ends[0]};
}

// The keeper: hands each request to the spare guard and forks the next spare, until the harness
// closes its control socket; then waits for the guards and ends whatever lost guards left.
int run_keeper(int control) {
    (void)::prctl(PR_SET_NAME, "kyn-runner-keeper", 0UL, 0UL, 0UL);
    ::signal(SIGPIPE, SIG_IGN);
    become_subreaper();
    const int signals = signal_descriptor({SIGCHLD});
    std::vector<pid_t> guards;
    Spare spare = fork_spare(control, signals);
    if (spare.pid > 0) guards.push_back(spare.pid);
    std::chrono::milliseconds grace{3000};
    bool open = true;
    while (open || !guards.empty()) {
        std::array<pollfd, 2> watched{{{signals, POLLIN, 0}, {control, POLLIN, 0}}};
        if (::poll(watched.data(), open ? 2 : 1, signals >= 0 ? -1 : 20) < 0 && errno != EINTR)
            break;
        if (open && watched[1].revents != 0) {
            ControlMessage message;
            Descriptors fds{};
            std::size_t count = 0;
            const ssize_t got = receive_request(control, message, fds, count);
            if (got <= 0) {
                open = false;  // the harness is gone, or closed its end
                ::close(control);
                if (spare.socket >= 0) ::close(spare.socket);  // the spare ends quietly
                spare = {};
            } else if (whole_request(got, message, count)) {
                grace = std::chrono::milliseconds(message.grace_ms);
                if (spare.socket < 0) {  // the last fork of one failed: try again now
                    spare = fork_spare(control, signals);
                    if (spare.pid > 0) guards.push_back(spare.pid);
                }
                // Without a guard the harness reads end-of-file on the line, and says so.
                if (spare.socket >= 0 && send_request(spare.socket, message, fds)) {
                    ::close(spare.socket);
                    spare = fork_spare(control, signals);
                    if (spare.pid > 0) guards.push_back(spare.pid);
                }
                close_all(fds, count);
            } else {
                close_all(fds, count);
            }
        }
        if (signals >= 0) (void)drain_signals(signals);
        bool lost = false;
        int waited = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(-1, &waited, WNOHANG)) > 0) {
            const auto guard = std::find(guards.begin(), guards.end(), ended);
            if (guard == guards.end()) continue;
            guards.erase(guard);
            lost = lost || !WIFEXITED(waited) || WEXITSTATUS(waited) != 0;
            // A spare that died before it had a runner: the next request gets a new one.
            if (ended == spare.pid) {
                ::close(spare.socket);
                spare = fork_spare(control, signals);
                if (spare.pid > 0) guards.push_back(spare.pid);
            }
        }
        // A guard that died left its runner's tree to the keeper, as the only processes below it
        // that are not guards.
        if (lost) {
            TreeEnding ending;
            ending.grace = grace;
            ending.spared = guards;
            (void)end_descendants(ending);
        }
    }
    TreeEnding ending;
    ending.grace = grace;
    (void)end_descendants(ending);
    return 0;
}

// Runs before main() in every executable that links this layer: started as the keeper, the
// process is the keeper and nothing else.
__attribute__((constructor(101))) void run_keeper_if_asked(int argc, char** argv, char** /*envp*/) {
    if (argc == 2 && argv != nullptr && std::strcmp(argv[0], kProgramName) == 0 &&
        std::strcmp(argv[1], kArgument) == 0)
        std::_Exit(run_keeper(kControlDescriptor));
}

}  // namespace

bool send_request(int socket, ControlMessage message, const Descriptors& fds) {
    iovec vector{&message, sizeof message};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int) * kRequestDescriptors)] = {};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = space;
    header.msg_controllen = sizeof space;
    cmsghdr* part = CMSG_FIRSTHDR(&header);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int) * kRequestDescriptors);
    std::memcpy(CMSG_DATA(part), fds.data(), sizeof(int) * kRequestDescriptors);
    return retry_on_interrupt([&] { return ::sendmsg(socket, &header, MSG_NOSIGNAL); }) ==
           static_cast<ssize_t>(sizeof message);
}

std::string encode_launch(const Launch& launch) {
    std::string fields;
    put_text(fields, launch.path);
    put_u32(fields, static_cast<std::uint32_t>(launch.arguments.size()));
    for (const std::string& argument : launch.arguments) put_text(fields, argument);
    put_u32(fields, static_cast<std::uint32_t>(launch.environment.size()));
    for (const std::string& entry : launch.environment) put_text(fields, entry);
    put_i64(fields, launch.group);
    put_i64(fields, launch.grace.count());
    std::string bytes;
    put_u32(bytes, static_cast<std::uint32_t>(fields.size()));
    return bytes + fields;
}

std::optional<Launch> decode_launch(std::string_view bytes) {
    Reader reader(bytes);
    Launch launch;
    std::int64_t group = 0;
    std::int64_t grace = 0;
    if (!reader.text(launch.path) || !reader.texts(launch.arguments) ||
        !reader.texts(launch.environment) || !reader.i64(group) || !reader.i64(grace) ||
        !reader.done())
        return std::nullopt;
    launch.group = static_cast<pid_t>(group);
    launch.grace = std::chrono::milliseconds(grace);
    return launch;
}

const char* executable_path() {
    return "/proc/self/exe";
}

}  // namespace harness::keeper
