// The processes of the system as /proc shows them: who is whose parent, which process group each
// belongs to, which have ended but are not yet reaped. What a runner started is found here: its
// process group (each runner leads one), and the harness's own children that it did not start
// itself (runners' helpers that outlived their parents and were handed to the harness, which is
// their subreaper).
#pragma once

#include <sys/types.h>

#include <vector>

namespace harness {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    bool ended = false;  // a zombie: ended, not yet reaped
};

// Every process /proc lists, as far as it can be read: one that ends while the table is read is
// left out. Empty when /proc cannot be read.
[[nodiscard]] std::vector<ProcessEntry> read_process_table();

}  // namespace harness
