// Helpers for the suite's tests: scoped environment changes, descriptor capture, running a test
// function as a named test thread, and reading what a probe runner reported.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/core/failure.hpp"

namespace harness::testing {

// Sets or unsets one environment variable for a scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        apply(value);
    }
    ~ScopedEnv() { apply(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    std::string name_;
    std::optional<std::string> old_;
};

// Clears the stand-in runners' action variables and the three runner settings for a scope, so
// that each test states exactly what its runners see.
struct CleanRunnerEnvironment {
    ScopedEnv compute{"KYN_SIM_COMPUTE_EXCHANGE", std::nullopt};
    ScopedEnv host{"KYN_SIM_HOST_EXCHANGE", std::nullopt};
    ScopedEnv remote{"KYN_SIM_REMOTE_D2H", std::nullopt};
    ScopedEnv remote_d2h{"KYN_HOST_TEST_REMOTE_D2H", std::nullopt};
    ScopedEnv tile{"KYN_HOST_TEST_TILE", std::nullopt};
    ScopedEnv bytes{"KYN_HOST_TEST_BYTES", std::nullopt};
};

// A fresh directory under the system's temporary directory, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                              "/hardware_e2e_test.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        if (std::system(command.c_str()) != 0) std::cerr << "could not remove " << path_ << '\n';
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + '/' + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string& path, const std::string& text, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

// Points a descriptor (standard output or error) at a file for a scope, so that what a child
// writes to the inherited descriptor can be read back. `finish` restores it and returns the text.
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd), file_(dir_.file("captured")) {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(target, fd_);
        ::close(target);
    }
    ~FdCapture() { restore(); }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    std::string finish() {
        restore();
        return read_file(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// What a test function did when run as a test: its failure message (none when it returned) and
// the failure report it wrote to std::cerr.
struct TestRun {
    std::optional<std::string> failure;
    std::string report;
};

// Runs `test` on its own thread bearing `thread_name`, as the harness runs a test, with std::cerr
// swapped for a buffer while it runs.
inline TestRun run_as_test(void (*test)(), const std::string& thread_name) {
    TestRun run;
    std::ostringstream report;
    std::streambuf* const old = std::cerr.rdbuf(report.rdbuf());
    std::thread worker([&] {
        set_current_thread_name(thread_name);
        try {
            test();
        } catch (const TestFailure& failure) {
            run.failure = failure.message();
        }
    });
    worker.join();
    std::cerr.rdbuf(old);
    run.report = report.str();
    return run;
}

// What a probe runner was started with (see launch_probe.cpp).
struct ProbeReport {
    std::vector<std::string> argv;
    std::string cwd;
    std::string sigpipe;
    std::string blocked;
    std::vector<std::string> env;
};

inline ProbeReport read_probe_report(const std::string& path) {
    ProbeReport report;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "argv") report.argv.push_back(value);
        if (key == "cwd") report.cwd = value;
        if (key == "sigpipe") report.sigpipe = value;
        if (key == "blocked") report.blocked = value;
        if (key == "env") report.env.push_back(value);
    }
    return report;
}

// The calling process's environment block, in order.
inline std::vector<std::string> current_environment() {
    std::vector<std::string> block;
    for (char** entry = environ; *entry != nullptr; ++entry) block.emplace_back(*entry);
    return block;
}

inline std::string current_directory() {
    std::vector<char> buffer(4096);
    return ::getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data()) : "";
}

}  // namespace harness::testing
