// The run-start hooks as a run with capture on installs them (harness/driver/entry.cpp), for
// tests that capture as a run does.
#pragma once

#include "harness/process/capture.hpp"

namespace harness::testing {

inline void install_capture_hooks() {
    install_thread_start_hook();
    install_failure_hook();
}

}  // namespace harness::testing
