// The environment variables the harness reads, by name, and the plain reading of a variable. The
// readers of the settings, each with its rule for a bad value, are in harness/cli/settings.hpp.
//
// Every setting is read as UTF-8 text: a variable that is absent, or whose value is not valid
// UTF-8, counts as not set.
#pragma once

#include <optional>
#include <string>

namespace harness {

// Command-line defaults and run settings.
inline constexpr char test_threads_variable[] = "KYN_TEST_THREADS";
inline constexpr char no_capture_variable[] = "KYN_TEST_NO_CAPTURE";
inline constexpr char shuffle_variable[] = "KYN_TEST_SHUFFLE";
inline constexpr char shuffle_seed_variable[] = "KYN_TEST_SHUFFLE_SEED";
inline constexpr char unit_time_variable[] = "KYN_TEST_TIME_UNIT";
inline constexpr char integration_time_variable[] = "KYN_TEST_TIME_INTEGRATION";
inline constexpr char documentation_time_variable[] = "KYN_TEST_TIME_DOCUMENTATION";
inline constexpr char experimental_build_variable[] = "KYN_EXPERIMENTAL_BUILD";
// Runtime services: worker stack size (decimal bytes) and stack traces in failure reports.
inline constexpr char min_stack_variable[] = "KYN_MIN_STACK";
inline constexpr char backtrace_variable[] = "KYN_BACKTRACE";
// Test sharding, as distributed test engines and CI systems set it: the run keeps every n-th
// test, and touching the status file tells the engine that the harness understood.
inline constexpr char total_shards_variable[] = "TEST_TOTAL_SHARDS";
inline constexpr char shard_index_variable[] = "TEST_SHARD_INDEX";
inline constexpr char shard_status_file_variable[] = "TEST_SHARD_STATUS_FILE";
// How long a runner program may run, in whole seconds; unset: no limit.
inline constexpr char runner_timeout_variable[] = "KYN_RUNNER_TIMEOUT";
// How long a runner asked to end has before it is killed, in milliseconds; unset: 3000.
inline constexpr char runner_grace_variable[] = "KYN_RUNNER_GRACE_MS";

// A variable's value as text; none when it is absent or not valid UTF-8.
[[nodiscard]] std::optional<std::string> environment_text(const char* name);

// An on/off setting (no-capture, shuffle): on when set to anything but exactly "0".
[[nodiscard]] bool environment_switch(const char* name);

// A variable's raw bytes, for the few inputs that are not settings of ours and whose readers
// decide themselves what bytes mean (the terminal's TERM and terminfo search path).
[[nodiscard]] std::optional<std::string> environment_bytes(const char* name);

}  // namespace harness
