// A stand-in for the card's runner programs, for workspaces without the real ones.
//
// It announces the three settings the suite's tests pass, then carries out the steps of its
// action variable so that tests can make it pass, fail, crash, hang or talk on either stream:
//   sleep:MS     sleeps MS milliseconds
//   print:TEXT   TEXT and a line feed to standard output
//   eprint:TEXT  TEXT and a line feed to standard error
//   exit:CODE    exits with CODE (0 to 255)
//   signal:N     restores signal N's default action, unblocks it and raises it
//   ignore:N     ignores signal N from then on, as a runner that will not be stopped politely
//                (ignore:15 makes the suite's SIGTERM useless, so only SIGKILL ends it)
//   helper:MS    starts a helper in the background, which sleeps MS milliseconds, says
//                "PROGRAM: helper done" and ends; the runner goes on without waiting for it
//   daemon:MS    the same, but the helper leaves the runner's session first (setsid after a
//                second fork, as a daemon does), so that only its lineage ties it to the runner
//   deep:MS      a daemon as above whose tree is five processes deep, each in a session of its
//                own, each sleeping MS
//   stubborn:MS  a daemon as above that ignores SIGTERM and starts another such process every
//                10 ms for MS milliseconds, as something that will not be stopped politely
//   read:TEXT    reads a line from standard input and prints `PROGRAM: TEXT LINE`, or
//                `PROGRAM: TEXT <end of input>`, or the error it got
//   tty:TEXT     writes TEXT and a line feed to the controlling terminal (/dev/tty); without
//                one, says so on standard error and exits with 1
// Steps are separated by commas. A malformed step ends the program with status 2 and a message
// on standard error, before any step runs.
//
// When a scheduler gave the run a card, a second line says which, so that tests can check that
// no card ran two tests at once: `PROGRAM: card ID (slurm)` with ID from SLURM_STEP_GPUS, else
// SLURM_JOB_GPUS (the card's index in gres.conf), or `PROGRAM: card ID (ctest)` with the id of
// CTest's allocation in CTEST_RESOURCE_GROUP_0_M730 ("id:card1,slots:1" gives card1). CTest's
// is taken first, as the scheduler nearer the runner when a CTest run sits inside a Slurm job.
// Without any of them the output is exactly what it always was.
//
// KYN_RUNNER_NAME is the program's name (kyn-host-e2e or kyn-hardware-e2e); it is fixed at build
// time rather than read from argv[0], so a copy under another name behaves the same.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifndef KYN_RUNNER_NAME
#error "KYN_RUNNER_NAME must name the runner program"
#endif

namespace {

constexpr std::string_view program = KYN_RUNNER_NAME;
constexpr int malformed_status = 2;

// Writes everything, retrying on EINTR and short writes. A runner has nobody to report a failed
// write to except its exit status, so a failure ends it with status 1.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) std::_Exit(1);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string("unset");
}

// A decimal number within [low, high], nothing else.
std::optional<long long> number_in(std::string_view text, long long low, long long high) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

[[noreturn]] void malformed(std::string_view variable, std::string_view step,
                            std::string_view problem) {
    std::string message(program);
    message += ": malformed step '";
    message += step;
    message += "' in ";
    message += variable;
    message += ": ";
    message += problem;
    message += '\n';
    write_all(STDERR_FILENO, message);
    std::_Exit(malformed_status);
}

void sleep_ms(long long ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Restores the signal's default action and unblocks it before raising it, so that the runner
// ends the way a real crash would even when its parent ignored or blocked the signal.
void raise_with_default_action(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    // The runner has one thread, so this is sigprocmask by its thread-safe name.
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
}

// The card a scheduler gave this run, as "ID (SCHEDULER)"; nothing without one.
std::optional<std::string> given_card() {
    const auto non_empty = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
    if (const auto allocation = non_empty("CTEST_RESOURCE_GROUP_0_M730")) {
        constexpr std::string_view key = "id:";
        const std::size_t start = allocation->find(key);
        if (start != std::string::npos) {
            const std::size_t end = allocation->find(',', start);
            const std::size_t from = start + key.size();
            return allocation->substr(from, end == std::string::npos ? end : end - from) +
                   " (ctest)";
        }
    }
    if (const auto step = non_empty("SLURM_STEP_GPUS")) return *step + " (slurm)";
    if (const auto job = non_empty("SLURM_JOB_GPUS")) return *job + " (slurm)";
    return std::nullopt;
}

enum class StepKind {
    Sleep,
    Print,
    Eprint,
    Exit,
    Signal,
    Ignore,
    Helper,
    Daemon,
    Deep,
    Stubborn,
    Read,
    Tty
};

struct Step {
    StepKind kind;
    std::string_view text;  // print, eprint, read and tty
    long long number = 0;   // sleep, exit, signal and ignore
};

Step parse_step(std::string_view variable, std::string_view step) {
    constexpr std::string_view expected =
        "expected sleep:MS, print:TEXT, eprint:TEXT, exit:CODE, signal:N, ignore:N, helper:MS, "
        "daemon:MS, deep:MS, stubborn:MS, read:TEXT or tty:TEXT";
    if (step.empty()) malformed(variable, step, "empty step");
    const std::size_t colon = step.find(':');
    if (colon == std::string_view::npos) malformed(variable, step, expected);
    const std::string_view kind = step.substr(0, colon);
    const std::string_view argument = step.substr(colon + 1);
    if (kind == "print") return {StepKind::Print, argument};
    if (kind == "eprint") return {StepKind::Eprint, argument};
    if (kind == "read") return {StepKind::Read, argument};
    if (kind == "tty") return {StepKind::Tty, argument};
    const std::pair<std::string_view, StepKind> sleepers[] = {
        {"sleep", StepKind::Sleep}, {"helper", StepKind::Helper},     {"daemon", StepKind::Daemon},
        {"deep", StepKind::Deep},   {"stubborn", StepKind::Stubborn},
    };
    for (const auto& [name, sleeper] : sleepers) {
        if (kind != name) continue;
        const auto ms = number_in(argument, 0, 86'400'000);
        if (!ms) malformed(variable, step, "MS must be a whole number of milliseconds");
        return {sleeper, {}, *ms};
    }
    if (kind == "exit") {
        const auto code = number_in(argument, 0, 255);
        if (!code) malformed(variable, step, "CODE must be a number from 0 to 255");
        return {StepKind::Exit, {}, *code};
    }
    if (kind == "signal") {
        const auto number = number_in(argument, 1, SIGRTMAX);
        if (!number) malformed(variable, step, "N must be a signal number");
        return {StepKind::Signal, {}, *number};
    }
    if (kind == "ignore") {
        const auto number = number_in(argument, 1, SIGRTMAX);
        if (!number || *number == SIGKILL || *number == SIGSTOP)
            malformed(variable, step, "N must be a signal number that can be ignored");
        return {StepKind::Ignore, {}, *number};
    }
    malformed(variable, step, expected);
}

// The whole action is checked before the first step runs, so a malformed one never leaves a
// half-done simulation behind.
std::vector<Step> parse_steps(std::string_view variable, std::string_view steps) {
    std::vector<Step> parsed;
    if (steps.empty()) return parsed;
    while (true) {
        const std::size_t comma = steps.find(',');
        parsed.push_back(parse_step(variable, steps.substr(0, comma)));
        if (comma == std::string_view::npos) return parsed;
        steps.remove_prefix(comma + 1);
    }
}

// Forks; true in the child. The parent goes on; a failed fork ends the program with 1.
bool forked() {
    const pid_t child = ::fork();
    if (child < 0) std::_Exit(1);
    return child == 0;
}

// A daemon's way out of the runner's session: a new session, then a second fork so that the
// process leads nothing and its parent (ending at once) leaves it to whoever adopts orphans.
void leave_session() {
    if (::setsid() < 0) std::_Exit(1);
    if (!forked()) std::_Exit(0);
}

// The helpers of helper:MS, daemon:MS, deep:MS and stubborn:MS: forks of this single-threaded
// program, which sleep, say so and end.
void start_helper(StepKind kind, long long ms) {
    if (!forked()) return;
    if (kind != StepKind::Helper) leave_session();
    if (kind == StepKind::Deep) {
        // Five deep: each level starts the next in a session of its own, and all of them sleep.
        for (int level = 1; level < 5; ++level) {
            if (!forked()) break;
            if (::setsid() < 0) std::_Exit(1);
        }
    }
    if (kind == StepKind::Stubborn) {
        std::signal(SIGTERM, SIG_IGN);
        for (long long waited = 0; waited < ms; waited += 10) {
            if (forked()) {
                sleep_ms(ms);
                std::_Exit(0);
            }
            sleep_ms(10);
        }
    }
    sleep_ms(ms);
    write_all(STDOUT_FILENO, std::string(program) + ": helper done\n");
    std::_Exit(0);
}

void read_a_line(std::string_view label) {
    std::string line;
    std::string said = std::string(program) + ": " + std::string(label) + " ";
    while (true) {
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            said += "<error: " + std::system_category().message(errno) + ">";
            break;
        }
        if (got == 0 && line.empty()) {
            said += "<end of input>";
            break;
        }
        if (got == 0 || byte == '\n') {
            said += line;
            break;
        }
        line += byte;
    }
    write_all(STDOUT_FILENO, said + "\n");
}

void write_to_terminal(std::string_view text) {
    const int terminal = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        write_all(STDERR_FILENO, std::string(program) + ": cannot open /dev/tty: " +
                                     std::system_category().message(errno) + "\n");
        std::_Exit(1);
    }
    write_all(terminal, std::string(text) + "\n");
    ::close(terminal);
}

void run_step(const Step& step) {
    switch (step.kind) {
        case StepKind::Print:
            write_all(STDOUT_FILENO, std::string(step.text) + '\n');
            break;
        case StepKind::Eprint:
            write_all(STDERR_FILENO, std::string(step.text) + '\n');
            break;
        case StepKind::Sleep:
            sleep_ms(step.number);
            break;
        case StepKind::Exit:
            std::_Exit(static_cast<int>(step.number));
        case StepKind::Signal:
            raise_with_default_action(static_cast<int>(step.number));
            break;
        case StepKind::Ignore:
            std::signal(static_cast<int>(step.number), SIG_IGN);
            break;
        case StepKind::Helper:
        case StepKind::Daemon:
        case StepKind::Deep:
        case StepKind::Stubborn:
            start_helper(step.kind, step.number);
            break;
        case StepKind::Read:
            read_a_line(step.text);
            break;
        case StepKind::Tty:
            write_to_terminal(step.text);
            break;
    }
}

}  // namespace

int main() {
    write_all(STDOUT_FILENO, std::string(program) + ": simulated M730 run (remote_d2h=" +
                                 setting("KYN_HOST_TEST_REMOTE_D2H") +
                                 ", tile=" + setting("KYN_HOST_TEST_TILE") +
                                 ", bytes=" + setting("KYN_HOST_TEST_BYTES") + ")\n");
    if (const auto card = given_card())
        write_all(STDOUT_FILENO, std::string(program) + ": card " + *card + "\n");

    const char* variable = "KYN_SIM_COMPUTE_EXCHANGE";
    if (program == "kyn-host-e2e") {
        const char* remote = std::getenv("KYN_HOST_TEST_REMOTE_D2H");
        const bool remote_d2h = remote != nullptr && std::string_view(remote) == "1";
        variable = remote_d2h ? "KYN_SIM_REMOTE_D2H" : "KYN_SIM_HOST_EXCHANGE";
    }
    const char* actions = std::getenv(variable);
    for (const Step& step : parse_steps(variable, actions != nullptr ? actions : ""))
        run_step(step);
    return 0;
}
