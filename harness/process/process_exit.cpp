#include "harness/process/process_exit.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "harness/process/capture.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/own_process.hpp"
#include "harness/process/runners.hpp"
#include "harness/process/stop_signals.hpp"

namespace harness {
namespace {

// The C++ library's own terminate handler, given back to a process forked from the harness.
std::terminate_handler library_terminate = nullptr;

// The usual failure reporting for a failure nobody caught. On the main thread the process ends
// with status 101; on any other thread the failure ends the whole process (abort).
[[noreturn]] void report_uncaught_failure() {
    if (!early_end_is_mine() && (stopping() || !claim_early_end(EarlyEnd::ProcessFailure)))
        wait_for_early_end();
    bool reported = false;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const TestFailure&) {
            reported = true;  // the failed check wrote its report already
        } catch (...) {
        }
    }
    if (!reported) {
        const std::string report =
            failure_report(current_thread_name(), current_exception_message(), "", 0, 0);
        (void)write_all_fd(STDERR_FILENO, report.data(), report.size());
    }
    if (current_thread_id() == ::getpid()) exit_process(kExitFailure);
    end_live_children();
    std::cout.flush();
    std::abort();
}

// Whether a run is in progress. A process forked from the harness inherits the flag, but is not
// the harness's process (in_harness_process), and ends as it asks.
std::atomic<bool> run_in_progress{false};

}  // namespace

void exit_process(int status) {
    end_live_children();
    end_by_stop_signal_if_any();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    exit_immediately(status);
}

void install_uncaught_failure_ending() {
    const std::terminate_handler replaced = std::set_terminate(report_uncaught_failure);
    if (replaced != report_uncaught_failure) library_terminate = replaced;
}

void restore_uncaught_failure_ending_in_forked_child() noexcept {
    if (library_terminate != nullptr) std::set_terminate(library_terminate);
}

void set_run_in_progress(bool in_progress) {
    note_harness_process();
    run_in_progress.store(in_progress);
}

void end_run_by_request(const char* how, int& status) {
    if (!run_in_progress.load() || !in_harness_process()) return;
    // Another thread is ending the process already (a second test's exit, a stop signal, even
    // one still on its way): it will end it.
    if (stopping() || !claim_early_end(EarlyEnd::TestExit)) {
        if (!early_end_is_mine()) wait_for_early_end();
        return;
    }
    std::string line = "error: ";
    if (const TestContext* test = current_test(); test != nullptr)
        line += "test '" + test->test_name() + "' ended the process";
    else
        line += "a thread of no test ended the process";
    line += " with " + std::string(how) + "(" + std::to_string(status) + ") while the run was " +
            "in progress";
    // The system keeps the status's low byte: 256 would read as success.
    if ((status & 0xFF) == 0) {
        status = kExitFailure;
        line += "; its status is " + std::to_string(kExitFailure) + " instead";
    }
    line += "\n";
    (void)write_to_stream(STDERR_FILENO, line);
    end_live_children();
}

void stop_harness(const std::string& message, SourceLocation where) {
    // A harness fault ends the process as a failure does; an end claimed before decides instead.
    if (!early_end_is_mine() && !claim_early_end(EarlyEnd::ProcessFailure)) wait_for_early_end();
    const std::string report =
        failure_report(current_thread_name(), message, where.file, where.line, where.column);
    (void)write_all_fd(STDERR_FILENO, report.data(), report.size());
    exit_process(kExitFailure);
}

}  // namespace harness
