// The job's stops and continues (Ctrl-Z and fg, kill -TSTP), as the runner time limit sees them.
// A limit is for a card that hangs, not for a user who paused the job: time the job spends
// stopped does not count.
#pragma once

#include <chrono>

namespace harness {

// A monotonic clock that stands still from the moment the job is asked to stop (SIGTSTP) until
// it runs again. A stop by SIGSTOP, which no process can catch, is not seen and counts as time.
struct JobClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<JobClock>;
    static constexpr bool is_steady = true;

    [[nodiscard]] static time_point now() noexcept;
};

// Called once at process start-up: catches SIGTSTP, notes when the job stops, and then stops
// exactly as the default action would; the time until it runs again is taken out of JobClock.
// A SIGTSTP that was ignored when the process started stays ignored.
void install_job_control();

}  // namespace harness
