// How many processors this process may use: scheduling affinity, capped by the control group's
// CPU quota. The file reading takes a root directory so tests can hand it a fake tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace harness {

// What the system told about the processors; each part is none when it could not be learnt.
struct ProcessorFacts {
    std::optional<std::size_t> affinity;  // processors in the affinity mask (none when empty)
    std::optional<std::size_t> online;    // online processors
    std::optional<std::size_t> quota;     // control-group quota in whole processors, at least 1
};

// The affinity count (else the online count), no more than the quota; 1 when nothing is known.
[[nodiscard]] std::size_t available_processors(const ProcessorFacts& facts);

[[nodiscard]] std::optional<std::size_t> affinity_processor_count();
[[nodiscard]] std::optional<std::size_t> online_processor_count();

// The tightest CPU quota over the process's control group and its ancestors, in whole
// processors (quota / period, at least 1), for cgroup v2 (cpu.max) and the v1 cpu controller
// (cpu.cfs_quota_us, cpu.cfs_period_us); none when no quota is set or nothing is readable.
// `root` prefixes every absolute path read: empty for the running system; a test passes a
// directory holding proc/self/cgroup, proc/self/mountinfo and the cgroup trees they name.
[[nodiscard]] std::optional<std::size_t> cgroup_processor_quota(const std::string& root = "");

// All three facts of the running system.
[[nodiscard]] ProcessorFacts probe_processors();

}  // namespace harness
