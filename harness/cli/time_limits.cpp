#include <chrono>
#include <cstdint>
#include <limits>
#include <variant>

#include "harness/cli/environment.hpp"
#include "harness/cli/options.hpp"
#include "harness/core/number.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/process_exit.hpp"

namespace harness {
namespace {

// Milliseconds as a duration. A value too large for the duration type (about 292 years) is
// held as the largest duration instead of wrapping round to a small or negative limit.
std::chrono::nanoseconds saturating_milliseconds(std::uint64_t milliseconds) {
    using std::chrono::nanoseconds;
    constexpr auto max_ms = static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000);
    if (milliseconds > max_ms) return nanoseconds::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

std::uint64_t milliseconds_part(const char* variable, const std::string& part) {
    const auto number = parse_unsigned(part);
    if (const auto* value = std::get_if<std::uint64_t>(&number)) return *value;
    stop_harness("Duration value in variable " + std::string(variable) +
                 " is expected to be a number, but got " + part);
}

}  // namespace

TimeThresholds TimeLimits::for_kind(TestKind kind) const {
    switch (kind) {
        case TestKind::Unit:
            return unit;
        case TestKind::Integration:
            return integration;
        case TestKind::Documentation:
            return documentation;
        case TestKind::Unspecified:
            break;
    }
    return {std::chrono::seconds(60), std::chrono::seconds(120)};
}

std::optional<TimeThresholds> read_time_thresholds(const char* variable) {
    const auto value = environment_text(variable);
    if (!value) return std::nullopt;
    const auto comma = value->find(',');
    if (comma == std::string::npos)
        stop_harness("Duration variable " + std::string(variable) +
                     " expected to have 2 numbers separated by comma, but got " + *value);
    const auto warn = milliseconds_part(variable, value->substr(0, comma));
    const auto critical = milliseconds_part(variable, value->substr(comma + 1));
    if (warn > critical)
        stop_harness("Test execution warn time should be less or equal to the critical time");
    return TimeThresholds{saturating_milliseconds(warn), saturating_milliseconds(critical)};
}

}  // namespace harness
