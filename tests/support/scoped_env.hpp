// Environment changes that last for a scope.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Sets and unsets environment variables for a scope. Every variable it touches gets its old
// value (or its absence) back when the scope ends.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // Sets `name` to `value`, or unsets it when `value` is empty.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    // Unsets every variable in `names`, so that a test states exactly what it sets.
    explicit ScopedEnv(const std::vector<std::string>& names);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets `name` to `value`, or unsets it when `value` is empty.
    void set(const std::string& name, const std::optional<std::string>& value);
    void unset(const std::string& name) { set(name, std::nullopt); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Makes the process's environment block exactly `entries` for a scope, in their order. Builds
// blocks that setenv cannot make, such as one where a name occurs twice.
class ScopedEnviron {
public:
    explicit ScopedEnviron(std::vector<std::string> entries);
    ~ScopedEnviron();
    ScopedEnviron(const ScopedEnviron&) = delete;
    ScopedEnviron& operator=(const ScopedEnviron&) = delete;

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
    char** saved_ = nullptr;
};

}  // namespace test_support
