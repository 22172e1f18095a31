// The readers of the environment settings, and the one rule for a value that is wrong. The
// settings' names, and the plain reading of a variable as text, are in harness/core/settings.hpp.
//
// Each setting is read at the moment its reader's caller documents, never cached here, so a
// test can change the environment between two reads. A reader that finds a bad value stops the
// harness with a failure report naming the variable and its value.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/cli/options.hpp"
#include "harness/core/failure_value.hpp"
#include "harness/core/settings.hpp"

namespace harness {

// The one rule for a setting's bad value: the harness stops with a failure report saying
// "NAME is `VALUE`" and what is wrong with it (`problem`, starting with its own punctuation:
// ", should be a number."). The report names the place of the caller, which reads the setting.
[[noreturn]] void reject_setting(const char* name, std::string_view value, std::string_view problem,
                                 SourceLocation where = SourceLocation::current());

// What a number setting may hold: any decimal number, or one above 0.
enum class NumberKind { Any, Positive };

// `value`, the text of setting `name`, as a decimal number with an optional leading "+"; any
// other text (and 0, for a positive one) is rejected: "should be a number." or "should be a
// positive integer."
[[nodiscard]] std::uint64_t number_setting(const char* name, const std::string& value,
                                           NumberKind kind,
                                           SourceLocation where = SourceLocation::current());

// The same read from the environment; none when the variable is not set.
[[nodiscard]] std::optional<std::uint64_t> environment_number(
    const char* name, NumberKind kind, SourceLocation where = SourceLocation::current());

// --- Read while the command line is parsed ---------------------------------------------------

// The experimental-build marker: present as text, whatever the value. Read only when -Z is
// given.
[[nodiscard]] bool experimental_build_allowed();

// The shuffle-seed setting; none when not set. Read only with -Z and without --shuffle-seed.
// Stops the process when the value is not an unsigned 64-bit number.
[[nodiscard]] std::optional<std::uint64_t> read_shuffle_seed_setting();

// Reads a "WARN_MS,CRITICAL_MS" setting; none when unset. Stops the process on a bad value.
[[nodiscard]] std::optional<TimeThresholds> read_time_thresholds(const char* variable);

// --- Read when a run starts, before anything is printed --------------------------------------

// The thread count when --test-threads is not given: KYN_TEST_THREADS, else the processors
// this process may use (affinity, capped by the control group's CPU quota), at least 1.
// Stops the process on a bad value.
[[nodiscard]] std::size_t default_thread_count();

// The number of test threads of a run: --test-threads, else default_thread_count().
[[nodiscard]] std::size_t thread_count(const RunOptions& options);

// Reads TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (none when neither is set), and touches the file
// that TEST_SHARD_STATUS_FILE names, if any. Run mode only, once, when the console driver sets
// the run up (before its writer and log file, so a bad value stops it before any output);
// listings never shard, so that a listing always names every test (test discovery reads it).
// Stops the harness when only one of the two is set, when either is not a number, when the
// total is 0 or the index not below it, or when the status file cannot be touched.
[[nodiscard]] std::optional<Shard> read_shard_setting();

// The runner time limit setting (KYN_RUNNER_TIMEOUT): whole seconds, decimal, an optional "+";
// none when unset. Any other value, 0 included, stops the harness.
[[nodiscard]] std::optional<std::chrono::seconds> read_runner_time_limit();

// The runner grace period setting (KYN_RUNNER_GRACE_MS): how long a runner asked to end has
// before it is killed, in whole milliseconds; 3000 when unset. Any other value, 0 included,
// stops the harness. Read with the time limit.
[[nodiscard]] std::chrono::milliseconds read_runner_grace_period();

}  // namespace harness
