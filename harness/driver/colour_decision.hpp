// Whether the run's report is coloured at all. Where the colours come from is harness/term's
// business; this is the user's choice, taken once when the report writer is built.
#pragma once

#include "harness/cli/options.hpp"

namespace harness {

// Always, Never, or for Auto: output capture on and standard output (descriptor 1) a terminal.
// Captured runs keep the terminal to the harness; uncaptured test output could otherwise land
// between a colour sequence and its reset.
[[nodiscard]] bool wants_colour(ColorChoice choice, bool no_capture);

}  // namespace harness
