// Job control: the harness and its runners are one job of the shell, in one process group, so
// that Ctrl-Z stops them all and fg continues them all, as the terminal sends those to the group.
// What the harness adds is its runner time limit's clock (harness/process/job_clock.hpp), which
// stands still in between.
#pragma once

namespace harness {

// Called once at process start-up. On SIGTSTP: notes when the job stops, then stops the harness
// exactly as the default action would; once it runs again, so does the clock. A SIGTSTP that was
// ignored when the process started stays ignored.
void install_job_control();

// In a process forked from the harness: SIGTSTP has the action the harness found, and the clock
// runs.
void restore_job_control_in_forked_child() noexcept;

}  // namespace harness
