// Scratch directories and scratch CMake projects for the end-to-end tests of the project's CMake
// functions and of programs that start other programs (ctest, cmake --install). Every command is
// bounded in time: when its time is up it is ended together with everything it started.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_program.hpp"

namespace test_support {

// A fresh directory under the system's temporary directory, removed with its contents at the
// end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string file(const std::string& name) const { return path_ + '/' + name; }
    // Writes a file in the directory (mode 0755 when `executable`); false when it cannot.
    [[nodiscard]] bool write(const std::string& name, const std::string& text,
                             bool executable = false) const;

private:
    std::string path_;
};

// Runs a program under coreutils' timeout, which ends its whole process group after `seconds`
// (exit code 124).
[[nodiscard]] ProgramRun run_bounded(int seconds, const std::vector<std::string>& args,
                                     const ProgramOptions& options = {});

// The cmake and ctest programs that build this project, and its source directory.
[[nodiscard]] const std::string& cmake_program();
[[nodiscard]] const std::string& ctest_program();
[[nodiscard]] const std::string& project_source_dir();

// The first lines of a scratch project's CMakeLists.txt: a project without languages, with
// testing on and the project's CMake functions at hand.
[[nodiscard]] std::string scratch_project_header();

// Configures the scratch project in `source` into `build` with the generator of this project.
[[nodiscard]] ProgramRun configure_scratch_project(const std::string& source,
                                                   const std::string& build,
                                                   const std::vector<std::string>& cache_args,
                                                   const ProgramOptions& options = {});

}  // namespace test_support
