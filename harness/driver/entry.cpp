#include "harness/driver/entry.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <variant>

#include "harness/cli/options.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/utf8.hpp"
#include "harness/driver/console.hpp"
#include "harness/process/capture.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/life.hpp"
#include "harness/process/process_exit.hpp"

namespace harness {
namespace {

// The process's arguments, as start_runtime received them.
int saved_argc = 0;
char** saved_argv = nullptr;

// Any standard stream that is not open is opened on the null device, so that later output never
// lands in a file that happens to get descriptor 0, 1 or 2.
void reopen_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() returns the lowest free descriptor, which is this one.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) std::abort();
    }
}

// Arguments as text; an argument that is not valid UTF-8 stops the harness.
std::vector<std::string> collect_arguments() {
    std::vector<std::string> args;
    for (int i = 0; i < saved_argc; ++i) {
        std::string arg = saved_argv[i] != nullptr ? saved_argv[i] : "";
        if (!is_valid_utf8(arg))
            stop_harness("argument " + std::to_string(i) + " is not valid UTF-8 text");
        args.push_back(std::move(arg));
    }
    return args;
}

[[noreturn]] void exit_with_io_error(const IoError& error) {
    const std::string line = "error: io error when listing tests: " + error.describe() + "\n";
    (void)write_all_fd(STDERR_FILENO, line.data(), line.size());
    exit_process(kExitFailure);
}

}  // namespace

void start_runtime(int argc, char** argv) {
    reopen_closed_standard_streams();
    std::signal(SIGPIPE, SIG_IGN);
    // A parent may start the suite with SIGCHLD ignored, which the process inherits; the kernel
    // then reaps every child itself and waiting for a runner fails with ECHILD, losing its exit
    // status. The runners' statuses are the whole point of the suite.
    std::signal(SIGCHLD, SIG_DFL);
    start_process_life();
    set_current_thread_name("main");
    saved_argc = argc;
    saved_argv = argv;
}

void run_builtin_suite(std::vector<TestCase> table) {
    std::vector<std::string> args = collect_arguments();
    for (const TestCase& row : table) {
        const bool owned =
            std::visit([](const auto& body) { return body.run.is_owned_object(); }, row.body);
        if (owned)
            stop_harness("the built-in table must hold plain function references, but test '" +
                         row.name + "' holds an owned callable object");
    }
    run_suite(args, std::move(table));
}

void run_suite(const std::vector<std::string>& args, std::vector<TestCase> tests) {
    ParseOutcome parsed = parse_command_line(args);
    if (std::holds_alternative<HelpShown>(parsed)) return;
    if (const auto* error = std::get_if<OptionError>(&parsed)) {
        const std::string line = "error: " + error->message + "\n";
        (void)write_all_fd(STDERR_FILENO, line.data(), line.size());
        exit_process(kExitFailure);
    }
    const RunOptions& options = std::get<RunOptions>(parsed);

    if (options.list_only) {
        if (auto error = list_console(options, std::move(tests))) exit_with_io_error(*error);
        return;
    }

    // Threads a test starts belong to it in every run; the failure hook, which shows the
    // captured bytes of a thread that ends the whole process, only matters when capturing.
    install_thread_start_hook();
    if (!options.no_capture) install_failure_hook();
    set_run_in_progress(true);
    IoOr<bool> ran = run_console(options, std::move(tests));
    set_run_in_progress(false);
    if (!options.no_capture) remove_failure_hook();

    if (const auto* error = std::get_if<IoError>(&ran)) exit_with_io_error(*error);
    if (!std::get<bool>(ran)) exit_process(kExitFailure);
}

}  // namespace harness
