// What the suite's source is written with: KT and KYN_SUITE, the checks, the launch service, and
// KYN_LAUNCHED. Its tests launch their runner, wait for it, and return only when it exited with
// status 0; otherwise a failed check ends the calling test. They run on test threads and may run
// at the same time as each other.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "harness/core/io_error.hpp"
#include "harness/process/failure.hpp"
#include "harness/run/registration.hpp"
#include "tests/hardware_e2e/exit_status.hpp"
#include "tests/hardware_e2e/launcher.hpp"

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

// KYN_LAUNCHED(result, text): unwraps a launch result or fails the test there. The report names
// the macro's own position; like KYN_CHECK, each compiler gets the form that puts it there.
#if defined(__clang__)
#define KYN_LAUNCHED ::harness::detail::launched
#else
#define KYN_LAUNCHED(...) ::harness::detail::launched(__VA_ARGS__)
#endif
