// The suite's three runner-launching tests and the pieces their source is written with.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "harness/core/io_error.hpp"
#include "harness/process/failure.hpp"
#include "tests/hardware_e2e/exit_status.hpp"
#include "tests/hardware_e2e/launcher.hpp"

namespace harness::hardware_e2e {

// Each launches its runner, waits for it, and returns only when it exited with status 0;
// otherwise a failed check ends the calling test. They run on test threads and may run at the
// same time as each other.
void generated_compute_exchange_graph_runs_end_to_end();
void generated_host_exchange_graph_runs_end_to_end();
void generated_remote_tile_d2h_runs_end_to_end();

}  // namespace harness::hardware_e2e

namespace harness::detail {
// The exit status of a launch, or a failed check whose message is the launch-failure text, ": "
// and the error's structured form.
inline ExitStatus launched(IoOr<ExitStatus> result, std::string_view launch_failure,
                           SourceLocation where = SourceLocation::current()) {
    if (const auto* error = std::get_if<IoError>(&result))
        fail_at(std::string(launch_failure) + ": " + error->describe(), where);
    return std::get<ExitStatus>(result);
}
}  // namespace harness::detail

// KT(name) at the start of a line defines one of the tests above; the build records where each
// name stands (cmake/test_positions.cmake), and the test table reads those positions.
#define KT(name) void harness::hardware_e2e::name()

// KYN_LAUNCHED(result, text): unwraps a launch result or fails the test there. The report names
// the macro's own position; like KYN_CHECK, each compiler gets the form that puts it there.
#if defined(__clang__)
#define KYN_LAUNCHED ::harness::detail::launched
#else
#define KYN_LAUNCHED(...) ::harness::detail::launched(__VA_ARGS__)
#endif
