// How busy the rest of the machine was: on two cores, anything else running shows in the
// figures, so each section says how much CPU other processes took while it ran.
#pragma once

#include <chrono>

namespace bench_report {

class OthersLoad {
public:
    // Takes the starting point: the machine's busy CPU time and our own (ours and our reaped
    // children's).
    OthersLoad();

    // The average number of processors that other processes (and the hypervisor, as steal
    // time) kept busy since the starting point; negative when the system does not tell.
    [[nodiscard]] double cores_since() const;

private:
    double machine_busy_;
    double ours_;
    std::chrono::steady_clock::time_point start_;
};

// Above this many busy processors on average, a section counts as disturbed.
inline constexpr double kDisturbedCores = 0.1;

}  // namespace bench_report
