
/*
 * Settles how many threads a run uses: an explicit option wins, then a positive number from the
 * environment, and the processor count serves only when neither gives one.
 */
#include "harness/cli/environment.hpp"
#include "harness/cli/options.hpp"
#include "harness/cli/processors.hpp"
#include "harness/core/settings.hpp"
#include "harness/process/checked_settings.hpp"

namespace harness {

std::size_t default_thread_count() {
    if (const auto count = environment_number(test_threads_variable, NumberKind::Positive))
        return static_cast<std::size_t>(*count);
    return available_processors(probe_processors());
}

std::size_t thread_count(const RunOptions& options) {
    return options.test_threads ? *options.test_threads : default_thread_count();
}

}  // namespace harness
