/*
 * Prepares directories and CMake text for scratch projects and runs commands on them under a time
 * limit. A configure call builds a cmake command line, which run_bounded wraps in timeout and
 * hands to run_program. The directory lives as long as its ScratchDir object, so that object must
 * outlast the commands that use its paths.
 */
#include "tests/support/scratch_project.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test_support {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyn-scratch.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

bool ScratchDir::write(const std::string& name, const std::string& text, bool executable) const {
    const std::string target = file(name);
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.good()) return false;
    }
    // chmod sets the mode whatever the umask was when the stream created the file.
    return ::chmod(target.c_str(), executable ? 0755 : 0644) == 0;
}

ProgramRun run_bounded(int seconds, const std::vector<std::string>& args,
                       const ProgramOptions& options) {
    // The first element is argv[0]. With 120 seconds this runs "timeout --kill-after=5 120 cmake
    // ...": SIGTERM comes at 120 seconds, and SIGKILL 5 seconds later if the command is still
    // running.
    std::vector<std::string> bounded = {"timeout", "--kill-after=5", std::to_string(seconds)};
    bounded.insert(bounded.end(), args.begin(), args.end());
    return run_program("/usr/bin/timeout", bounded, options);
}

const std::string& cmake_program() {
    static const std::string program = KYN_CMAKE_COMMAND;
    return program;
}

const std::string& ctest_program() {
    static const std::string program = KYN_CTEST_COMMAND;
    return program;
}

const std::string& project_source_dir() {
    static const std::string dir = KYN_PROJECT_SOURCE_DIR;
    return dir;
}

std::string scratch_project_header() {
    // The bracket argument [==[...]==] keeps CMake from expanding variables or escapes in the
    // path.
    return "cmake_minimum_required(VERSION 3.25)\n"
           "project(scratch LANGUAGES NONE)\n"
           "enable_testing()\n"
           "include([==[" +
           project_source_dir() + "/cmake/discover_tests.cmake]==])\n";
}

ProgramRun configure_scratch_project(const std::string& source, const std::string& build,
                                     const std::vector<std::string>& cache_args,
                                     const ProgramOptions& options) {
    std::vector<std::string> args = {cmake_program(),
                                     "-S",
                                     source,
                                     "-B",
                                     build,
                                     "-G",
                                     KYN_CMAKE_GENERATOR,
                                     std::string("-DCMAKE_MAKE_PROGRAM=") + KYN_CMAKE_MAKE_PROGRAM};
    args.insert(args.end(), cache_args.begin(), cache_args.end());
    return run_bounded(120, args, options);
}

}  // namespace test_support
