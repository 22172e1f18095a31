// What it costs the suite to launch a runner and wait for it, as its tests do, on a machine with
// many other processes: launches through the harness (LaunchDescription), interleaved round by
// round with the floor, the same runner started with posix_spawn and reaped with waitpid.
//
//     bench_runner_launches [--launches N] [--others N] [--rounds N]
//
// Defaults: 300 launches of the stand-in runner (which exits at once), 1500 other processes (idle
// children of this program, in a process group of their own, ended with it), 5 rounds. Prints the
// median of the rounds for each side, per launch and in all, and their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "harness/driver/entry.hpp"
#include "tests/hardware_e2e/launcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int launches = 300;
    int others = 1500;
    int rounds = 5;
};

Settings parse(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--launches") settings.launches = value;
        if (option == "--others") settings.others = value;
        if (option == "--rounds") settings.rounds = value;
    }
    return settings;
}

// Idle processes that do nothing but exist, in a process group of their own, each ended when
// this program ends however it ends.
std::vector<pid_t> start_others(int count) {
    std::vector<pid_t> others;
    pid_t group = 0;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            while (true) ::pause();
        }
        if (pid < 0) break;
        ::setpgid(pid, group);
        if (group == 0) group = pid;
        others.push_back(pid);
    }
    return others;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double floor_round(const std::string& runner, int launches) {
    const auto start = Clock::now();
    for (int i = 0; i < launches; ++i) {
        std::string path = runner;
        char* arguments[] = {path.data(), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, arguments, environ) != 0)
            std::abort();
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return seconds_since(start);
}

double harness_round(const std::string& runner, int launches) {
    const harness::LaunchDescription launch(runner);
    const auto start = Clock::now();
    for (int i = 0; i < launches; ++i) {
        const auto launched = launch.launch_and_wait();
        const auto* status = std::get_if<harness::ExitStatus>(&launched);
        if (status == nullptr || !status->success()) std::abort();
    }
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    const Settings settings = parse(argc, argv);
    const std::string runner = KYN_BENCH_RUNNER;
    const std::vector<pid_t> others = start_others(settings.others);
    // The runner's announcement goes nowhere; the figures go to standard error.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    std::vector<double> floors;
    std::vector<double> harnesses;
    for (int round = 0; round < settings.rounds; ++round) {
        floors.push_back(floor_round(runner, settings.launches));
        harnesses.push_back(harness_round(runner, settings.launches));
    }
    const double floor = median(floors);
    const double ours = median(harnesses);
    std::fprintf(stderr,
                 "%d launches, %zu other processes, median of %d rounds\n"
                 "  posix_spawn + waitpid: %7.3f s  (%6.0f us per launch)\n"
                 "  harness launch:        %7.3f s  (%6.0f us per launch)  %.2fx the floor\n",
                 settings.launches, others.size(), settings.rounds, floor,
                 floor * 1e6 / settings.launches, ours, ours * 1e6 / settings.launches,
                 ours / floor);
    if (!others.empty()) ::kill(-others.front(), SIGKILL);
    return 0;
}
