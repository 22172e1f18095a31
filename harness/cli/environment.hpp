// The settings that the command line leaves to the environment and reads while it is parsed.
// Each is read at the moment its caller names, never cached here.
#pragma once

#include <cstdint>
#include <optional>

#include "harness/core/settings.hpp"

namespace harness {

// The experimental-build marker: present as text, whatever the value. Read only when -Z is
// given.
[[nodiscard]] bool experimental_build_allowed();

// The shuffle-seed setting; none when not set. Read only with -Z and without --shuffle-seed.
// Stops the process when the value is not an unsigned 64-bit number.
[[nodiscard]] std::optional<std::uint64_t> read_shuffle_seed_setting();

}  // namespace harness
