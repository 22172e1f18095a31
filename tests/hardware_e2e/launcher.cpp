#include "tests/hardware_e2e/launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <string_view>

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
        return ::posix_spawnattr_setflags(&attributes_,
                                          POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    int status_;
};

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

    SpawnAttributes attributes;
    if (int error = attributes.restore_signal_defaults()) return IoError{error};
    // posix_spawn, not posix_spawnp: the path is never looked up in PATH. It reports a failed
    // exec (missing program, no permission) as its result.
    pid_t child = 0;
    if (int error = ::posix_spawn(&child, program_.c_str(), nullptr, attributes.get(), arguments,
                                  environment))
        return IoError{error};

    int wait_status = 0;
    while (::waitpid(child, &wait_status, 0) < 0) {
        if (errno != EINTR) return last_os_error();
    }
    return ExitStatus{wait_status};
}

}  // namespace harness
