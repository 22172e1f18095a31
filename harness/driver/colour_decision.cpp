/*
 * Reduces the colour choice to yes or no; only Auto may query the descriptor.
 */
#include "harness/driver/colour_decision.hpp"

#include <unistd.h>

namespace harness {

bool wants_colour(ColorChoice choice, bool no_capture) {
    switch (choice) {
        case ColorChoice::Always:
            return true;
        case ColorChoice::Never:
            return false;
        case ColorChoice::Auto:
            break;
    }
    // A closed descriptor makes isatty return 0, so no colour.
    return !no_capture && ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace harness
