/*
 * Changes the process environment and puts it back in destructors, by two routes. One records what
 * a variable held before its first change and replays that through setenv or unsetenv; the other
 * points environ at an array it owns and later restores the old pointer.
 */
#include "tests/support/scoped_env.hpp"

#include <cstdlib>

extern char** environ;

namespace test_support {

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value) {
    set(name, value);
}

ScopedEnv::ScopedEnv(const std::vector<std::string>& names) {
    for (const std::string& name : names) unset(name);
}

ScopedEnv::~ScopedEnv() {
    // Each name is saved once, at its first change, so the order of restoring does not matter.
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    bool seen = false;
    for (const auto& entry : saved_) seen = seen || entry.first == name;
    if (!seen) {
        const char* old = std::getenv(name.c_str());
        // Absence is saved as nullopt and an empty value as an empty string, so the destructor can
        // tell them apart.
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnviron::ScopedEnviron(std::vector<std::string> entries)
    : entries_(std::move(entries)), saved_(environ) {
    // These pointers lead into the strings themselves, so entries_ must not change while environ
    // uses them.
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    environ = pointers_.data();
}

ScopedEnviron::~ScopedEnviron() {
    environ = saved_;
}

}  // namespace test_support
