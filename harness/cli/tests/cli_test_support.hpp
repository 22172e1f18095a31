// Helpers shared by the command-line tests: a controlled environment and fd capture.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness::testing {

// Every variable the command line may read, cleared for a test and restored afterwards.
inline const std::vector<std::string>& cli_variables() {
    static const std::vector<std::string> names = {"KYN_TEST_THREADS",
                                                   "KYN_TEST_NO_CAPTURE",
                                                   "KYN_TEST_SHUFFLE",
                                                   "KYN_TEST_SHUFFLE_SEED",
                                                   "KYN_TEST_TIME_UNIT",
                                                   "KYN_TEST_TIME_INTEGRATION",
                                                   "KYN_TEST_TIME_DOCUMENTATION",
                                                   "KYN_EXPERIMENTAL_BUILD",
                                                   "KYN_BACKTRACE"};
    return names;
}

// The constructor saves and clears the variables, and the destructor puts them back. Only names in
// cli_variables() are covered, so a change made through `set` or `unset` to another name outlives
// the object.
class ScopedEnvironment {
public:
    ScopedEnvironment() {
        for (const auto& name : cli_variables()) {
            const char* value = std::getenv(name.c_str());
            // The text is copied before unsetenv, which may invalidate the pointer from getenv. An
            // unset variable is saved as nullopt, so the destructor can tell it from one set to
            // "".
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) { ::unsetenv(name.c_str()); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sends a descriptor to a temporary file until `finish` returns what was written.
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd) {
        // Text still waiting in stdio buffers belongs to the old target; unflushed, it would end
        // up in the capture.
        std::fflush(nullptr);
        file_ = std::tmpfile();
        // This duplicate keeps the original target open while fd_ points at the temporary file.
        saved_ = ::dup(fd_);
        ::dup2(::fileno(file_), fd_);
    }
    ~FdCapture() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    // May be called again: the descriptor is already back by then, and the same text is read from
    // the start.
    std::string finish() {
        restore();
        std::string text;
        // Writes through fd_ moved the file offset it shares with file_, so reading must go back
        // to the start.
        std::rewind(file_);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
        return text;
    }

private:
    void restore() {
        // A negative saved_ means the descriptor is already back, which makes the destructor
        // harmless after `finish`.
        if (saved_ < 0) return;
        // Buffered output must reach the temporary file before fd_ is switched back, or the
        // capture would lose its tail.
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

}  // namespace harness::testing
