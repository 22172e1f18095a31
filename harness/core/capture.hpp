// Per-thread capture of what tests print through std::cout and std::cerr.
#pragma once

#include <string_view>

#include "harness/core/io_error.hpp"

namespace harness {

// Process start-up: std::cout and std::cerr write straight to descriptors 1 and 2 (unbuffered),
// except on threads whose output is routed into a capture buffer.
void install_output_routing();

// Run start, when capture is on: the failure hook (a failure that ends the whole process first
// writes the failing thread's captured bytes to standard output, with both streams locked) and
// the thread-start hook (threads started from a captured thread print into the same buffer).
void install_capture_hooks();

// Run end: restores the usual failure reporting. The thread-start hook stays.
void remove_failure_hook();

// Writes straight to a descriptor, under the lock of std::cout's (fd 1) or std::cerr's (fd 2)
// uncaptured writes, so that the reports and uncaptured test output never cut into each other
// and nothing is written after the failure hook has locked the streams. Other descriptors are
// written without a lock.
[[nodiscard]] IoResult write_to_stream(int fd, std::string_view bytes);

}  // namespace harness
