#include "tests/hardware_e2e/launcher.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include "harness/process/runners.hpp"

namespace harness {
namespace {

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The name of an environment entry: up to the first '=' after the first byte, so that an entry
// whose name starts with '=' keeps it. Entries with no '=' have no name and are dropped.
bool split_entry(std::string_view entry, std::string_view& name) {
    if (entry.empty()) return false;
    const std::size_t equals = entry.find('=', 1);
    if (equals == std::string_view::npos) return false;
    name = entry.substr(0, equals);
    return true;
}

}  // namespace

void LaunchDescription::add_env(std::string name, std::string value) {
    for (auto& [existing, existing_value] : added_) {
        if (existing == name) {
            existing_value = std::move(value);
            return;
        }
    }
    added_.emplace_back(std::move(name), std::move(value));
}

std::vector<std::string> LaunchDescription::rebuilt_environment(const char* const* base) const {
    // Keyed by name, so each name occurs once and the entries come out in byte order.
    std::map<std::string, std::string, std::less<>> entries;
    for (const char* const* entry = base; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view name;
        if (split_entry(*entry, name)) entries.insert_or_assign(std::string(name), *entry);
    }
    for (const auto& [name, value] : added_) entries.insert_or_assign(name, name + '=' + value);
    std::vector<std::string> block;
    block.reserve(entries.size());
    for (auto& [name, entry] : entries) block.push_back(std::move(entry));
    return block;
}

IoOr<ExitStatus> LaunchDescription::launch_and_wait() const {
    if (has_nul(program_)) return IoError{EINVAL};
    for (const auto& [name, value] : added_) {
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
            return IoError{EINVAL};
    }

    // The child gets the suite's environment as it is at launch time: passed on untouched when
    // nothing was added, rebuilt otherwise.
    RunnerLaunch launch;
    launch.path = program_;
    launch.arguments = {program_};
    if (!added_.empty()) {
        launch.environment = rebuilt_environment(environ);
    } else {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            launch.environment.emplace_back(*entry);
    }

    const RunnerSettings settings = runner_settings();
    IoOr<Runner> started = Runner::start(launch);
    if (auto* error = std::get_if<IoError>(&started)) return *error;
    auto& runner = std::get<Runner>(started);

    // On the job's clock: time the job spends stopped (Ctrl-Z) is not the runner's.
    std::optional<JobClock::time_point> deadline;
    if (settings.time_limit) deadline = JobClock::now() + *settings.time_limit;
    IoOr<std::optional<int>> ended = runner.wait(deadline);
    if (auto* error = std::get_if<IoError>(&ended)) return *error;
    if (!std::get<std::optional<int>>(ended)) {
        // Said from the test's thread, so it lands in the test's captured output, before the
        // check that fails on the runner's status.
        std::cerr << "runner " << program_name() << " exceeded its time limit of "
                  << settings.time_limit->count() << " s\n"
                  << std::flush;
        ended = runner.stop();
        if (auto* error = std::get_if<IoError>(&ended)) return *error;
        if (!std::get<std::optional<int>>(ended)) {
            std::cerr << "runner " << program_name() << " did not end even when killed\n"
                      << std::flush;
            return IoError{ETIMEDOUT};
        }
    }
    return ExitStatus{*std::get<std::optional<int>>(ended)};
}

std::string LaunchDescription::program_name() const {
    const std::size_t slash = program_.rfind('/');
    return slash == std::string::npos ? program_ : program_.substr(slash + 1);
}

}  // namespace harness
