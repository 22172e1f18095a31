#include "harness/process/life.hpp"

#include <pthread.h>

#include "harness/process/capture.hpp"
#include "harness/process/crash_signals.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/job_control.hpp"
#include "harness/process/own_process.hpp"
#include "harness/process/process_exit.hpp"
#include "harness/process/process_tree.hpp"
#include "harness/process/runners.hpp"
#include "harness/process/stop_signals.hpp"

namespace harness {
namespace {

// The forked-child rule: the one fork handler of the harness. It is registered first, so that it
// runs before any handler a test registers later (and may throw from); it only undoes what the
// kernel copied and takes no lock.
extern "C" void on_fork_in_child() {
    forget_runners_in_forked_child();
    forget_test_in_forked_child();
    restore_stop_signals_in_forked_child();
    restore_crash_handling_in_forked_child();
    restore_job_control_in_forked_child();
    restore_uncaught_failure_ending_in_forked_child();
    forget_early_end();
}

}  // namespace

void start_process_life() {
    static const bool started = [] {
        note_harness_process();
        ::pthread_atfork(nullptr, nullptr, on_fork_in_child);
        install_output_routing();
        install_stop_signal_handling();
        install_job_control();
        install_crash_handling();
        install_uncaught_failure_ending();
        become_subreaper();
        return true;
    }();
    (void)started;
}

}  // namespace harness
