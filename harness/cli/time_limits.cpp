/*
 * Picks the slow-test thresholds for a test kind; Unspecified, or a value outside the enumerators,
 * leaves the switch and gets 60 and 120 seconds.
 */
#include <chrono>

#include "harness/cli/options.hpp"

namespace harness {

TimeThresholds TimeLimits::for_kind(TestKind kind) const {
    switch (kind) {
        case TestKind::Unit:
            return unit;
        case TestKind::Integration:
            return integration;
        case TestKind::Documentation:
            return documentation;
        case TestKind::Unspecified:
            break;
    }
    return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

}  // namespace harness
