// Job control for a harness whose runners are not in the terminal's session: Ctrl-Z (SIGTSTP)
// stops the runners with the harness, and fg (SIGCONT) continues them; the runner time limit's
// clock (harness/process/job_clock.hpp) stands still in between.
#pragma once

namespace harness {

// Called once at process start-up. On SIGTSTP: notes when the job stops, stops the runners
// (SIGSTOP: a runner's group is orphaned in the system's eyes, which would discard SIGTSTP), then
// stops the harness exactly as the default action would; once it runs again, the clock runs
// too. On SIGCONT: continues the runners. A SIGTSTP that was ignored when the process started
// stays ignored, and so do the runners.
void install_job_control();

}  // namespace harness
