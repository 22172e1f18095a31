#include "harness/process/process_exit.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "harness/process/capture.hpp"
#include "harness/process/child_processes.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/stop_signals.hpp"

namespace harness {
namespace {

// Whether a run is in progress. A process forked from the harness inherits the flag, but is not
// the harness's process (in_harness_process), and ends as it asks.
std::atomic<bool> run_in_progress{false};

using ExitFunction = void (*)(int);

// The C library's own function, behind the harness's definition of the same name.
ExitFunction library_function(const char* name) {
    void* const symbol = ::dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();
    ExitFunction function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// What a call of exit() or quick_exit() does first; `status` becomes 101 where it was 0.
void end_run_by_request(const char* how, int& status) {
    if (!run_in_progress.load() || !in_harness_process()) return;
    // Another thread is ending the process already (a second test's exit, a stop signal): it
    // will end it.
    if (!claim_early_end(EarlyEnd::TestExit)) wait_for_early_end();
    std::string line = "error: ";
    if (const TestContext* test = current_test(); test != nullptr)
        line += "test '" + test->test_name() + "' ended the process";
    else
        line += "a thread of no test ended the process";
    line += " with " + std::string(how) + "(" + std::to_string(status) + ") while the run was " +
            "in progress";
    if (status == 0) {
        status = kExitFailure;
        line += "; its status is " + std::to_string(kExitFailure) + " instead";
    }
    line += "\n";
    (void)write_to_stream(STDERR_FILENO, line);
    end_live_children();
}

}  // namespace

void exit_process(int status) {
    end_live_children();
    end_by_stop_signal_if_any();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

void set_run_in_progress(bool in_progress) {
    note_harness_process();
    run_in_progress.store(in_progress);
}

}  // namespace harness

// The executable's definitions come before the C library's, so every call of these (the tests',
// and the libraries' they use) comes here first. Outside a run they are the library's own.
extern "C" void exit(int status) noexcept {
    static const harness::ExitFunction next = harness::library_function("exit");
    harness::end_run_by_request("exit", status);
    next(status);
    std::abort();  // not reached: exit does not return
}

extern "C" void quick_exit(int status) noexcept {
    static const harness::ExitFunction next = harness::library_function("quick_exit");
    harness::end_run_by_request("quick_exit", status);
    next(status);
    std::abort();  // not reached: quick_exit does not return
}
