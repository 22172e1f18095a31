/*
 * Hands both settings to shared readers, keeping only the presence of the first and the number of
 * the second.
 */
#include "harness/cli/environment.hpp"

#include "harness/process/checked_settings.hpp"

namespace harness {

bool experimental_build_allowed() {
    return environment_text(experimental_build_variable).has_value();
}

std::optional<std::uint64_t> read_shuffle_seed_setting() {
    return environment_number(shuffle_seed_variable, NumberKind::Any);
}

}  // namespace harness
