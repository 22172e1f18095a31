#include "harness/process/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "harness/core/posix.hpp"

namespace harness {
namespace {

// A decimal field, and the position after the space that ends it.
bool read_field(std::string_view& rest, long& value) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || end == rest.data()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty() || rest.front() != ' ') return false;
    rest.remove_prefix(1);
    return true;
}

// The entry for one line of /proc/<pid>/stat; none when the line is malformed.
std::optional<ProcessEntry> parse_process_stat(std::string_view text) {
    // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses, so it
    // ends at the last ')'.
    long pid = 0;
    std::string_view head = text;
    if (!read_field(head, pid)) return std::nullopt;
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 4 > text.size()) return std::nullopt;
    std::string_view rest = text.substr(close + 1);
    if (rest.size() < 3 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
    const char state = rest[1];
    rest.remove_prefix(3);
    long parent = 0;
    long group = 0;
    if (!read_field(rest, parent) || !read_field(rest, group)) return std::nullopt;
    return ProcessEntry{.pid = static_cast<pid_t>(pid),
                        .parent = static_cast<pid_t>(parent),
                        .group = static_cast<pid_t>(group),
                        .ended = state == 'Z' || state == 'X'};
}

}  // namespace

std::vector<ProcessEntry> read_process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return table;
    while (const dirent* item = ::readdir(proc)) {
        if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
        char path[64];
        const int length = std::snprintf(path, sizeof path, "/proc/%s/stat", item->d_name);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
        const int fd = retry_on_interrupt([&path] { return ::open(path, O_RDONLY | O_CLOEXEC); });
        if (fd < 0) continue;  // ended meanwhile
        char line[512];
        const ssize_t got =
            retry_on_interrupt([fd, &line] { return ::read(fd, line, sizeof line); });
        ::close(fd);
        if (got <= 0) continue;
        if (const auto entry = parse_process_stat({line, static_cast<std::size_t>(got)}))
            table.push_back(*entry);
    }
    ::closedir(proc);
    return table;
}

}  // namespace harness
