#include "tests/hardware_e2e/launcher.hpp"

#include <spawn.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include "harness/process/child_processes.hpp"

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

// Owns the spawn attributes for one launch and destroys them whatever happens.
class SpawnAttributes {
public:
    SpawnAttributes() : status_(::posix_spawnattr_init(&attributes_)) {}
    ~SpawnAttributes() {
        if (status_ == 0) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // The suite ignores SIGPIPE and test threads may block signals; the child must see neither.
    int restore_signal_defaults() {
        if (status_ != 0) return status_;
        sigset_t defaults;
        sigset_t empty;
        ::sigemptyset(&defaults);
        ::sigaddset(&defaults, SIGPIPE);
        ::sigemptyset(&empty);
        if (int error = ::posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
        if (int error = ::posix_spawnattr_setsigmask(&attributes_, &empty)) return error;
        // A session of its own: what the runner starts (the real program behind a wrapper
        // script, a helper) is in its process group and is ended with it; and, outside the
        // terminal's session, no job control can stop it for touching the terminal.
        return ::posix_spawnattr_setflags(
            &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    int status_;
};

// Owns the file actions for one launch: none unless the child's standard output is redirected.
class FileActions {
public:
    FileActions() : status_(::posix_spawn_file_actions_init(&actions_)) {}
    ~FileActions() {
        if (status_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // The child's descriptor 1 becomes a copy of the suite's descriptor 2.
    int send_output_to_standard_error() {
        if (status_ != 0) return status_;
        return ::posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    int status_;
};

// A runner's status that another thread of the process collected (a wait for any child, in
// another test) is lost to its test; the error says what happened rather than just "no child".
IoError said_plainly(IoError error) {
    if (error.code == ECHILD)
        error.context = "the runner's exit status was collected elsewhere in the process";
    return error;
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
    std::vector<std::string> block;
    std::vector<char*> block_pointers;
    char** environment = environ;
    if (!added_.empty()) {
        block = rebuilt_environment(environ);
        block_pointers.reserve(block.size() + 1);
        for (auto& entry : block) block_pointers.push_back(entry.data());
        block_pointers.push_back(nullptr);
        environment = block_pointers.data();
    }

    std::string argument0 = program_;
    char* arguments[] = {argument0.data(), nullptr};

    const ChildSettings settings = child_settings();
    SpawnAttributes attributes;
    if (int error = attributes.restore_signal_defaults()) return IoError{error};
    FileActions actions;
    if (settings.output == ChildOutput::StandardError) {
        if (int error = actions.send_output_to_standard_error()) return IoError{error};
    }
    // posix_spawn, not posix_spawnp: the path is never looked up in PATH. It reports a failed
    // exec (missing program, no permission) as its result.
    IoOr<LiveChild> started = LiveChild::start([&](pid_t& child) {
        return ::posix_spawn(&child, program_.c_str(), actions.get(), attributes.get(), arguments,
                             environment);
    });
    if (auto* error = std::get_if<IoError>(&started)) return *error;
    LiveChild& child = std::get<LiveChild>(started);

    // On the job's clock: time the job spends stopped (Ctrl-Z) is not the runner's.
    std::optional<JobClock::time_point> deadline;
    if (settings.time_limit) deadline = JobClock::now() + *settings.time_limit;
    IoOr<std::optional<int>> ended = child.wait(deadline);
    if (auto* error = std::get_if<IoError>(&ended)) return said_plainly(*error);
    if (!std::get<std::optional<int>>(ended)) {
        // Said from the test's thread, so it lands in the test's captured output, before the
        // check that fails on the runner's status.
        std::cerr << "runner " << program_name() << " exceeded its time limit of "
                  << settings.time_limit->count() << " s\n"
                  << std::flush;
        ended = child.stop();
        if (auto* error = std::get_if<IoError>(&ended)) return said_plainly(*error);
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
