#include "harness/process/own_process.hpp"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace harness {
namespace {

// The harness's process id: 0 until noted.
std::atomic<pid_t> harness_process{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "signal handlers read it");

}  // namespace

void note_harness_process() noexcept {
    harness_process.store(::getpid());
}

bool in_harness_process() noexcept {
    // getpid() is a system call since glibc 2.25, never a value cached across fork.
    return harness_process.load() == ::getpid();
}

pid_t current_thread_id() noexcept {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

void exit_immediately(int status) noexcept {
    using ExitFunction = void (*)(int);
    static const ExitFunction library = [] {
        void* const symbol = ::dlsym(RTLD_NEXT, "_exit");
        ExitFunction function = nullptr;
        if (symbol != nullptr) std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    if (library != nullptr) library(status);
    std::abort();  // not reached: _exit does not return
}

}  // namespace harness
