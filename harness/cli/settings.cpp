/*
 * Reads the harness's environment variables and turns them into typed settings. An unset variable
 * gives none or a default, while a malformed one ends the process through `stop_harness`, so
 * callers have no error to handle. Plain numbers share one path: `environment_number` fetches the
 * text, `number_setting` parses it and `reject_setting` words the complaint. Reading the shard
 * setting also has a side effect, since it touches the status file when one is named.
 */
#include "harness/cli/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "harness/cli/processors.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/number.hpp"
#include "harness/core/posix.hpp"
#include "harness/core/utf8.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/process_exit.hpp"
#include "harness/process/runners.hpp"

namespace harness {
namespace {

// Milliseconds as a duration. A value too large for the duration type (about 292 years) is
// held as the largest duration instead of wrapping round to a small or negative limit.
std::chrono::nanoseconds saturating_milliseconds(std::uint64_t milliseconds) {
    using std::chrono::nanoseconds;
    // The limit is 9223372036854 ms; one more would overflow the 64-bit nanosecond count.
    constexpr auto max_ms = static_cast<std::uint64_t>(nanoseconds::max().count() / 1'000'000);
    if (milliseconds > max_ms) return nanoseconds::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

std::uint64_t milliseconds_part(const char* variable, const std::string& part) {
    const auto number = parse_unsigned(part);
    if (const auto* value = std::get_if<std::uint64_t>(&number)) return *value;
    // `stop_harness` does not return, which is why no value follows it.
    stop_harness("Duration value in variable " + std::string(variable) +
                 " is expected to be a number, but got " + part);
}

// Creates the file, or updates its times, without changing its contents. Only a regular file
// is touched: opening a FIFO for writing would wait for a reader that may never come, and a
// device has no times worth setting.
void touch_status_file(const std::string& path) {
    struct stat existing {};
    // Checked before opening, since opening a special file can already have effects. If `stat`
    // fails, `open` goes on to create the file or supply the reason.
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        reject_setting(shard_status_file_variable, path, ", which is not a regular file.");
    const int fd = retry_on_interrupt([&path] {
        // Without `O_TRUNC` the contents stay. `O_NONBLOCK` keeps a FIFO from blocking the open,
        // and `O_NOCTTY` keeps a terminal from becoming the controlling one.
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (fd < 0)
        reject_setting(shard_status_file_variable, path,
                       ", which cannot be touched: " + last_os_error().describe());
    struct stat opened {};
    // The path may name something else by now, so the type is checked again on the descriptor
    // itself.
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    // A null time argument sets both access and modification time to now.
    const bool touched = regular && ::futimens(fd, nullptr) == 0;
    // Saved before `close`, which may overwrite `errno`.
    const int error = errno;
    ::close(fd);
    if (!regular)
        reject_setting(shard_status_file_variable, path, ", which is not a regular file.");
    if (!touched)
        reject_setting(shard_status_file_variable, path,
                       ", which cannot be touched: " + IoError(error).describe());
}

// A sharding number's text: absent when the variable is, and the raw bytes otherwise, so that a
// value that is not UTF-8 is reported rather than taken for no setting at all.
std::optional<std::string> shard_text(const char* name) {
    std::optional<std::string> value = environment_bytes(name);
    // The repaired text still counts as set, so the both-or-neither check in `read_shard_setting`
    // sees the variable.
    if (value && !is_valid_utf8(*value)) value = repair_utf8(*value);
    return value;
}

// In seconds: 3153600000, about a third of what a 64-bit nanosecond count can hold, so converting
// the limit to nanoseconds does not overflow.
constexpr std::uint64_t kLongestTimeLimit = 100ULL * 365 * 24 * 60 * 60;
// One day in milliseconds, 86400000.
constexpr std::uint64_t kLongestGrace = 24ULL * 60 * 60 * 1000;

}  // namespace

// Nothing is inserted between the quoted value and `problem`, so `problem` must bring its own
// comma or space: NAME is `0`, should be a positive integer.
void reject_setting(const char* name, std::string_view value, std::string_view problem,
                    SourceLocation where) {
    std::string message = name;
    message += " is `";
    message.append(value);
    message += '`';
    message.append(problem);
    stop_harness(message, where);
}

std::uint64_t number_setting(const char* name, const std::string& value, NumberKind kind,
                             SourceLocation where) {
    const auto number = parse_unsigned(value);
    const auto* parsed = std::get_if<std::uint64_t>(&number);
    const bool positive = kind == NumberKind::Positive;
    // The null test comes first so that a failed parse is not dereferenced. The final return
    // likewise depends on `reject_setting` not returning.
    if (parsed == nullptr || (positive && *parsed == 0))
        reject_setting(name, value,
                       positive ? ", should be a positive integer." : ", should be a number.",
                       where);
    return *parsed;
}

std::optional<std::uint64_t> environment_number(const char* name, NumberKind kind,
                                                SourceLocation where) {
    const auto value = environment_text(name);
    if (!value) return std::nullopt;
    return number_setting(name, *value, kind, where);
}

bool experimental_build_allowed() {
    // Only the variable's presence counts; "0" allows experimental options just as "1" does.
    return environment_text(experimental_build_variable).has_value();
}

std::optional<std::uint64_t> read_shuffle_seed_setting() {
    return environment_number(shuffle_seed_variable, NumberKind::Any);
}

// "50,100" gives a warn time of 50 ms and a critical time of 100 ms.
std::optional<TimeThresholds> read_time_thresholds(const char* variable) {
    const auto value = environment_text(variable);
    if (!value) return std::nullopt;
    // Splits at the first comma, so any later comma stays in the critical part and goes to the
    // number parser with it.
    const auto comma = value->find(',');
    if (comma == std::string::npos)
        stop_harness("Duration variable " + std::string(variable) +
                     " expected to have 2 numbers separated by comma, but got " + *value);
    const auto warn = milliseconds_part(variable, value->substr(0, comma));
    const auto critical = milliseconds_part(variable, value->substr(comma + 1));
    // Equal times are accepted. The raw numbers are compared, and saturating them afterwards keeps
    // warn <= critical.
    if (warn > critical)
        stop_harness("Test execution warn time should be less or equal to the critical time");
    return TimeThresholds{saturating_milliseconds(warn), saturating_milliseconds(critical)};
}

std::size_t default_thread_count() {
    // A count from the environment is taken as it is, without probing or capping it to the
    // processors available.
    if (const auto count = environment_number(test_threads_variable, NumberKind::Positive))
        return static_cast<std::size_t>(*count);
    return available_processors(probe_processors());
}

std::size_t thread_count(const RunOptions& options) {
    // The environment and the processors are consulted only when the command line gave no count.
    return options.test_threads ? *options.test_threads : default_thread_count();
}

std::optional<Shard> read_shard_setting() {
    const auto total_text = shard_text(total_shards_variable);
    const auto index_text = shard_text(shard_index_variable);
    // One variable without the other stops the run, because a half-configured machine would
    // otherwise run the whole list.
    if (total_text.has_value() != index_text.has_value()) {
        const char* missing = total_text ? shard_index_variable : total_shards_variable;
        const char* present = total_text ? total_shards_variable : shard_index_variable;
        reject_setting(present, total_text ? *total_text : *index_text,
                       std::string(" but ") + missing + " is not set; set both or neither.");
    }
    std::optional<Shard> shard;
    if (total_text) {
        const std::uint64_t total =
            number_setting(total_shards_variable, *total_text, NumberKind::Positive);
        shard = Shard{number_setting(shard_index_variable, *index_text, NumberKind::Any), total};
        // The index counts from 0, so a total of 3 accepts 0, 1 and 2. The total was already
        // required to be positive.
        if (shard->index >= shard->total)
            reject_setting(shard_index_variable, *index_text,
                           std::string(", should be less than ") + total_shards_variable + " (" +
                               *total_text + ").");
    }
    // Touched only after the shard pair has passed its checks, but also when no sharding is set.
    if (const auto status_file = environment_text(shard_status_file_variable))
        touch_status_file(*status_file);
    return shard;
}

std::optional<std::chrono::seconds> read_runner_time_limit() {
    const auto seconds = environment_number(runner_timeout_variable, NumberKind::Positive);
    if (!seconds) return std::nullopt;
    // The cap is applied before the cast, so a huge value becomes the longest limit instead of a
    // negative one.
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*seconds, kLongestTimeLimit)));
}

std::chrono::milliseconds read_runner_grace_period() {
    // Zero is refused rather than taken as no grace period; only an unset variable gives the
    // default.
    const auto ms = environment_number(runner_grace_variable, NumberKind::Positive);
    if (!ms) return kDefaultGracePeriod;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, kLongestGrace)));
}

}  // namespace harness
