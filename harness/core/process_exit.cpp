/*
 * Ends the process without running exit handlers, so children, a pending stop signal and buffered
 * output are dealt with first.
 */
#include "harness/core/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "harness/core/child_processes.hpp"
#include "harness/core/stop_signals.hpp"

namespace harness {

void exit_process(int status) {
    end_live_children();
    end_by_stop_signal_if_any();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace harness
