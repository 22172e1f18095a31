// The processes of the system as /proc shows them: who is whose parent, which have ended but are
// not yet reaped, and the descendants of one process. A process's descendants are found from the
// process itself, through the children lists the kernel keeps for each thread
// (/proc/PID/task/TID/children), without looking at any other process; a kernel built without
// them (CONFIG_PROC_CHILDREN) is asked for the whole table instead, once per look.
#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace harness {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool ended = false;  // a zombie: ended, not yet reaped
    friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// The entry for one line of /proc/PID/stat; none when the line is malformed. The command name
// may hold spaces and parentheses.
[[nodiscard]] std::optional<ProcessEntry> parse_process_stat(std::string_view line);

// One process's entry; none when it is gone (reaped) or /proc cannot be read.
[[nodiscard]] std::optional<ProcessEntry> read_process_entry(pid_t pid);

// Every process /proc lists, as far as it can be read: one that ends while the table is read is
// left out. Empty when /proc cannot be read.
[[nodiscard]] std::vector<ProcessEntry> read_process_table();

// Whether the kernel keeps children lists in /proc. Asked once.
[[nodiscard]] bool kernel_lists_children();

// What lies below `root`, but for the subtrees of `spared`: the processes that still run (or are
// stopped), and those of root's own children that have ended and wait to be reaped. A process
// that ends while it is looked at is left out.
struct Descendants {
    std::vector<pid_t> alive;
    std::vector<pid_t> ended_children;
};
[[nodiscard]] Descendants descendants_of(pid_t root, std::span<const pid_t> spared = {});

}  // namespace harness
