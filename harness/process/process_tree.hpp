// Ending every process below the calling one: the one way the harness ends processes, whoever
// runs it (a runner's guard ending what the runner started, the suite ending what its tests left
// behind, the keeper ending what a lost guard left).
//
// It works because the caller is the subreaper of its descendants (become_subreaper): a process
// whose parent ends is handed to the caller, not to init, so nothing below it can slip out of
// its sight by being orphaned, leaving its session (a daemon) or forking faster than it is
// signalled. First it asks (SIGTERM, then SIGCONT so that a stopped process acts on it) and waits
// up to the grace period for them to end; whatever remains is then stopped (SIGSTOP, which
// cannot be ignored: a stopped process cannot fork any more) from the top down until nothing
// new shows, and killed, round after round, until nothing is left. Each wait is bounded: a
// process that not even SIGKILL ends in a further grace period (stuck in the kernel) is left.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace harness {

// Makes the calling process the subreaper of its descendants. Called at start-up.
void become_subreaper();

struct TreeEnding {
    // How long the processes asked to end have before they are killed.
    std::chrono::milliseconds grace{3000};
    // Children of the caller whose subtrees are left alone (the suite's runner keeper, which ends
    // its own).
    std::vector<pid_t> spared;
    // Called for each child of the caller that the ending reaps, with its wait status.
    std::function<void(pid_t, int)> reaped;
};

// Ends every process below the calling process as told above, and reaps its own children among
// them. True when nothing is left; false when something outlived even SIGKILL.
bool end_descendants(const TreeEnding& ending);

// Waits until one of `pids` ends or `deadline` passes (through process file descriptors where the
// system gives them; else by looking again in a short while).
void wait_for_any_to_end(const std::vector<pid_t>& pids,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace harness
