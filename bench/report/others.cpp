/*
 * Estimates foreign load by subtracting the CPU time of this process and its reaped children from
 * the machine's busy time, both measured from a snapshot taken at construction. A child not yet
 * reaped would count as foreign, so readings belong between runs.
 */
#include "bench/report/others.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace bench_report {

namespace {

// Busy time of all processors (user, nice, system, irq, softirq, steal), in seconds; negative
// when /proc/stat cannot be read.
double machine_busy_seconds() {
    std::ifstream stat("/proc/stat");
    std::string label;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                       steal = 0;
    // The first line, labelled cpu, totals all processors. idle and iowait are read only to reach
    // the fields behind them.
    if (!(stat >> label >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) ||
        label != "cpu")
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return -1;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(ticks);
}

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double our_cpu_seconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    }
    return total;
}

}  // namespace

OthersLoad::OthersLoad()
    : machine_busy_(machine_busy_seconds()),
      ours_(our_cpu_seconds()),
      start_(std::chrono::steady_clock::now()) {}

double OthersLoad::cores_since() const {
    const double busy = machine_busy_seconds();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start_;
    if (machine_busy_ < 0 || busy < 0 || wall.count() <= 0) return -1;
    // With the machine busy for 12 s, 10 of them ours, over 20 s, the result is 0.1. Differences
    // below zero become 0, since negative means unknown.
    const double others = (busy - machine_busy_) - (our_cpu_seconds() - ours_);
    return others > 0 ? others / wall.count() : 0;
}

}  // namespace bench_report
