// The life of the harness process: how it starts, how its runners live and end, and every way it
// ends. A reader starts here; each unit of this folder states its own part, and the functions a
// signal handler calls say "Async-signal-safe" where they are declared, beside a static_assert
// that each atomic a handler touches is lock-free.
//
// The invariants this layer keeps, however the process ends:
//
// 1. No runner, nor anything it started, outlives the harness. Each runner is started by a guard
//    process (runner_keeper.hpp), the subreaper of the runner's tree, which ends that tree when
//    the harness asks and when the harness is gone, however it went: exit, crash, SIGKILL to the
//    harness alone or to its whole group, Ctrl-Z then kill -9. What the tests start themselves is
//    ended at the end of every run and on every end the harness lives to see
//    (end_live_children, runners.hpp). Ending is one routine (process_tree.hpp): SIGTERM and
//    SIGCONT, the grace period, then SIGSTOP and SIGKILL, round after round, until nothing is left.
// 2. The harness and its runners are one job of the shell, in one process group: the terminal's
//    keys and the shell's job control reach them all, and a runner that reads the terminal from a
//    background job is stopped by SIGTTIN as any job is.
// 3. The first end claims the process (early_end.hpp), and from then on it alone decides how the
//    process ends and it alone writes: nothing more is reported. A stop signal ends the process by
//    that signal; a crash by its signal, at once; a test's exit with its status, never one the
//    system reads as success; a failure nobody caught with SIGABRT (101 on the main thread); a
//    harness fault with 101.
// 4. Nothing waits for ever: ending takes at most twice the grace period and a little more, and
//    every answer the harness waits for from its keeper is bounded.
// 5. A process forked from the harness without exec is a plain process (own_process.hpp). The one
//    forked-child rule (start_process_life) gives it the signal actions the harness found, and
//    drops the harness's test, stream locks and runners (its copies of their lines, so that they
//    do not keep a runner alive once the harness is gone). Nothing of the harness is locked across
//    a fork, so a fork handler of a test that throws cannot leave the harness locked.
// 6. Every thread that runs test code holds an alternate signal stack (signal_stack.hpp), so that
//    a crash, a stack overflow included, is reported and ends the runners.
// 7. The C library functions the harness defines again are in one place, announced in
//    interposed.hpp.
#pragma once

namespace harness {

// Called once at process start-up, before any other thread exists: notes the harness's process,
// installs the forked-child rule, output routing, the stop, job-control and crash signals, the
// ending of failures nobody caught, and makes the harness the subreaper of its descendants.
void start_process_life();

}  // namespace harness
