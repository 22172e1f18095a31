/*
 * Gives a child's environment a value unique to one object and later finds its holders by scanning
 * the environment of the processes under /proc. The destructor runs the same scan and kills what
 * it finds.
 */
#include "tests/support/run_mark.hpp"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "tests/support/files.hpp"

namespace test_support {
namespace {

constexpr const char* kMarkName = "KYN_TEST_RUN_MARK";

}  // namespace

RunMark::RunMark() {
    // The pid separates test programs running at once, the counter the marks within one of them.
    static std::atomic<int> count{0};
    value_ = std::to_string(::getpid()) + "-" + std::to_string(count++);
}

RunMark::~RunMark() {
    for (const int pid : processes()) ::kill(pid, SIGKILL);
}

void RunMark::add_to(ProgramOptions& options) const {
    options.env[kMarkName] = value_;
}

std::string RunMark::variable() const {
    return std::string(kMarkName) + "=" + value_;
}

std::vector<int> RunMark::processes(int except) const {
    const std::string entry = std::string(kMarkName) + "=" + value_;
    std::vector<int> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* item = ::readdir(proc)) {
        // Names that are not numbers, such as "self", become 0 and are skipped.
        const int pid = std::atoi(item->d_name);
        if (pid <= 0 || pid == except) continue;
        const std::string environment =
            read_file("/proc/" + std::string(item->d_name) + "/environ");
        std::size_t start = 0;
        while (start < environment.size()) {
            std::size_t end = environment.find('\0', start);
            if (end == std::string::npos) end = environment.size();
            // The whole entry must match: a mark ending in "12-1" must not claim a process marked
            // "12-10".
            if (environment.compare(start, end - start, entry) == 0) {
                found.push_back(pid);
                break;
            }
            start = end + 1;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace test_support
