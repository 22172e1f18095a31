// The environment settings that the command line leaves to the environment, by role. Each is
// read at the moment its caller names, never cached here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/report/utf8.hpp"

namespace harness {

inline constexpr char test_threads_variable[] = "KYN_TEST_THREADS";
inline constexpr char no_capture_variable[] = "KYN_TEST_NO_CAPTURE";
inline constexpr char shuffle_variable[] = "KYN_TEST_SHUFFLE";
inline constexpr char shuffle_seed_variable[] = "KYN_TEST_SHUFFLE_SEED";
inline constexpr char unit_time_variable[] = "KYN_TEST_TIME_UNIT";
inline constexpr char integration_time_variable[] = "KYN_TEST_TIME_INTEGRATION";
inline constexpr char documentation_time_variable[] = "KYN_TEST_TIME_DOCUMENTATION";
inline constexpr char experimental_build_variable[] = "KYN_EXPERIMENTAL_BUILD";

// A variable's value; none when it is absent or its value is not valid UTF-8, which every
// setting treats as not set.
[[nodiscard]] std::optional<std::string> environment_text(const char* name);

// An on/off setting (no-capture, shuffle): on when set to anything but exactly "0".
[[nodiscard]] bool environment_switch(const char* name);

// The experimental-build marker: present as text, whatever the value. Read only when -Z is
// given.
[[nodiscard]] bool experimental_build_allowed();

// The shuffle-seed setting; none when not set. Read only with -Z and without --shuffle-seed.
// Stops the process when the value is not an unsigned 64-bit number.
[[nodiscard]] std::optional<std::uint64_t> read_shuffle_seed_setting();

}  // namespace harness
