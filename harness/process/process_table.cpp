/*
 * Turns the text of /proc into process entries and follows parent-to-child links from them. Each
 * stat text goes through a fixed stack buffer to parse_process_stat, whether one process or the
 * whole table is asked for. descendants_of walks down from its root with a stack of parents,
 * taking children from the kernel's lists or, without those, from one table read up front. Nothing
 * is frozen meanwhile, so a process that vanishes between being listed and being read is dropped
 * and the look goes on.
 */
#include "harness/process/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "harness/core/posix.hpp"

namespace harness {
namespace {

// A decimal field, and the position after the space that ends it.
bool read_field(std::string_view& rest, long& value) {
    // No leading blank is skipped and a number too large for long is an error, so either makes the
    // field invalid.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc{} || end == rest.data()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    // The space is required, so a number cut off at the end of the text is never taken for a whole
    // one. On this failure `rest` has already moved, and callers give up.
    if (rest.empty() || rest.front() != ' ') return false;
    rest.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<ProcessEntry> parse_process_stat(std::string_view text) {
    // "pid (comm) state ppid pgrp ...": the command name may hold spaces and parentheses, so it
    // ends at the last ')'.
    long pid = 0;
    std::string_view head = text;
    if (!read_field(head, pid)) return std::nullopt;
    const std::size_t close = text.rfind(')');
    // At least " S " must follow the parenthesis. For "7 (a) b) Z 1 7 0" the last ')' is at 7, the
    // state is 'Z', and "1 7 0" remains, giving parent 1 and group 7.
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

namespace {

// Reads a small /proc file whole into `buffer`; the bytes read, or 0 when it cannot be read.
std::size_t read_small_file(const char* path, char* buffer, std::size_t size) {
    const int fd = retry_on_interrupt([path] { return ::open(path, O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return 0;
    std::size_t got = 0;
    // One read may return less than asked, so reading goes on to end-of-file, an error or a full
    // buffer. A result equal to `size` therefore means there may be more.
    while (got < size) {
        const ssize_t n = retry_on_interrupt([&] { return ::read(fd, buffer + got, size - got); });
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got;
}

// The decimal numbers of a children list ("12 34 ").
void append_numbers(std::string_view text, std::vector<pid_t>& into) {
    while (!text.empty()) {
        long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc{} && value > 0) into.push_back(static_cast<pid_t>(value));
        const auto used = static_cast<std::size_t>(end - text.data());
        // With no digit at the front nothing is used, and dropping one character keeps the loop
        // moving. An overflowing number is passed over whole.
        text.remove_prefix(used > 0 ? used : 1);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
}

// The children of every thread of `pid`, from the kernel's lists.
std::vector<pid_t> listed_children(pid_t pid) {
    std::vector<pid_t> children;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR* tasks = ::opendir(path);
    if (tasks == nullptr) return children;
    std::string list;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] < '1' || task->d_name[0] > '9') continue;
        char file[96];
        const int length = std::snprintf(file, sizeof file, "/proc/%d/task/%s/children",
                                         static_cast<int>(pid), task->d_name);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof file) continue;
        // A list grows with the children; read it whole, however long.
        list.resize(4096);
        std::size_t got = 0;
        // A full buffer may hold a cut list, so the file is opened and read afresh from its start
        // into twice the space: 4096 bytes, then 8192.
        while ((got = read_small_file(file, list.data(), list.size())) == list.size())
            list.resize(list.size() * 2);
        append_numbers(std::string_view(list.data(), got), children);
    }
    ::closedir(tasks);
    return children;
}

bool spared_one(std::span<const pid_t> spared, pid_t pid) {
    return std::find(spared.begin(), spared.end(), pid) != spared.end();
}

}  // namespace

std::optional<ProcessEntry> read_process_entry(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char line[512];
    // Only the fields up to the group are used, so cutting a longer line at 512 bytes loses
    // nothing needed.
    const std::size_t got = read_small_file(path, line, sizeof line);
    if (got == 0) return std::nullopt;
    return parse_process_stat({line, got});
}

bool kernel_lists_children() {
    static const bool listed = [] {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(::getpid()),
                      static_cast<int>(::getpid()));
        // The caller's own entry is tested because that process surely exists, so a failure isn't
        // due to a process having ended.
        return ::access(path, R_OK) == 0;
    }();
    return listed;
}

Descendants descendants_of(pid_t root, std::span<const pid_t> spared) {
    Descendants found;
    // A process enters `alive` before anything below it is looked for, so parents precede their
    // descendants there. If 10 has children 20 and 30, and 20 has 40, the result is 20, 30, 40.
    std::vector<pid_t> parents{root};
    if (kernel_lists_children()) {
        while (!parents.empty()) {
            const pid_t parent = parents.back();
            parents.pop_back();
            for (const pid_t child : listed_children(parent)) {
                if (spared_one(spared, child)) continue;
                const std::optional<ProcessEntry> entry = read_process_entry(child);
                if (!entry) continue;  // reaped meanwhile
                if (!entry->ended) {
                    found.alive.push_back(child);
                    parents.push_back(child);
                } else if (parent == root) {
                    // Only root's own children are kept here, since a process can wait only for
                    // its own children; deeper ended ones are left to their parents.
                    found.ended_children.push_back(child);
                }
            }
        }
        return found;
    }
    const std::vector<ProcessEntry> table = read_process_table();
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const ProcessEntry& entry : table) {
            // Leaving out root keeps it from being reported below itself and walked again.
            if (entry.parent != parent || entry.pid == root || spared_one(spared, entry.pid))
                continue;
            if (!entry.ended) {
                found.alive.push_back(entry.pid);
                parents.push_back(entry.pid);
            } else if (parent == root) {
                found.ended_children.push_back(entry.pid);
            }
        }
    }
    return found;
}

std::vector<ProcessEntry> read_process_table() {
    std::vector<ProcessEntry> table;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return table;
    while (const dirent* item = ::readdir(proc)) {
        if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
        char path[64];
        const int length = std::snprintf(path, sizeof path, "/proc/%s/stat", item->d_name);
        // A cut path could name a different process, so it is skipped, not opened.
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
        char line[512];
        const std::size_t got = read_small_file(path, line, sizeof line);
        if (got == 0) continue;  // ended meanwhile
        if (const auto entry = parse_process_stat({line, got})) table.push_back(*entry);
    }
    ::closedir(proc);
    return table;
}

}  // namespace harness
