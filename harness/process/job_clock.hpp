// The runner time limit's clock. A limit is for a card that hangs, not for a user who paused the
// job: time the job spends stopped (Ctrl-Z until fg) does not count.
#pragma once

#include <chrono>

namespace harness {

// A monotonic clock that stands still from the moment the job is asked to stop (SIGTSTP,
// harness/process/job_control.hpp) until it runs again. A stop by SIGSTOP, which no process can
// catch, is not seen and counts as time.
struct JobClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<JobClock>;
    static constexpr bool is_steady = true;

    [[nodiscard]] static time_point now() noexcept;
};

// Called by the SIGTSTP handler as the job stops, and again once it runs; the clock stands still
// in between. Async-signal-safe.
void note_job_stopping() noexcept;
void note_job_running() noexcept;

// For a process forked from the harness: its clock runs.
void forget_job_stop() noexcept;

}  // namespace harness
