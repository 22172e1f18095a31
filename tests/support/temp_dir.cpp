/*
 * Creates temporary directories and files under unique names and removes them in destructors. Both
 * constructors complete a pattern ending in six X's, and a failed system call becomes an exception
 * carrying errno. Relative paths for new files and FIFOs are resolved in one helper before their
 * parent directories are made.
 */
#include "tests/support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tests/support/files.hpp"

namespace test_support {
namespace {

std::string pattern_for(std::string_view tag) {
    return (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
}

std::system_error system_error(const std::string& what) {
    return {errno, std::generic_category(), what};
}

}  // namespace

TempDir::TempDir(std::string_view tag) {
    std::string pattern = pattern_for(tag);
    if (::mkdtemp(pattern.data()) == nullptr) throw system_error("mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const {
    return (path_ / name).string();
}

std::filesystem::path TempDir::inside(std::string_view relative) const {
    // A leading "/" stays inside too: "/proc/self/cgroup" is proc/self/cgroup in the directory.
    return path_ / std::filesystem::path(relative).relative_path();
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
    std::filesystem::path file = inside(relative);
    // For "a/b/c" this makes a and a/b; directories that already exist are no error, so several
    // files can share a parent.
    std::filesystem::create_directories(file.parent_path());
    write_file(file, content, 0600);
    return file;
}

std::filesystem::path TempDir::fifo(std::string_view relative) const {
    std::filesystem::path file = inside(relative);
    std::filesystem::create_directories(file.parent_path());
    if (::mkfifo(file.c_str(), 0600) != 0) throw system_error("mkfifo " + file.string());
    return file;
}

TempFile::TempFile(std::string_view content, std::string_view tag) {
    std::string pattern = pattern_for(tag);
    // mkstemp creates the file as it picks the name, which reserves it; the descriptor is not kept
    // because the content is written by path.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw system_error("mkstemp " + pattern);
    ::close(fd);
    path_ = pattern;
    // The destructor does not run when a constructor throws, so a failed write has to remove the
    // file here before the exception goes on.
    try {
        write_file(path_, content, 0600);
    } catch (...) {
        ::unlink(path_.c_str());
        throw;
    }
}

TempFile::~TempFile() {
    ::unlink(path_.c_str());
}

}  // namespace test_support
