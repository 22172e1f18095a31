#include "harness/run/selection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "harness/core/io_error.hpp"
#include "harness/core/number.hpp"
#include "harness/core/posix.hpp"
#include "harness/core/settings.hpp"
#include "harness/core/utf8.hpp"
#include "harness/process/checked_settings.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/process_exit.hpp"

namespace harness {
namespace {

bool matches(const std::string& filter, const std::string& name, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string::npos;
}

bool any_matches(const std::vector<std::string>& filters, const std::string& name, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& filter) { return matches(filter, name, exact); });
}

std::uint64_t rotl(std::uint64_t value, unsigned bits) {
    return (value << bits) | (value >> (64U - bits));
}

void append_le64(std::string& bytes, std::uint64_t value) {
    for (unsigned i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8U * i)) & 0xFFU);
}

// Creates the file, or updates its times, without changing its contents. Only a regular file
// is touched: opening a FIFO for writing would wait for a reader that may never come, and a
// device has no times worth setting.
void touch_status_file(const std::string& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))
        reject_setting(shard_status_file_variable, path, ", which is not a regular file.");
    const int fd = retry_on_interrupt([&path] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    });
    if (fd < 0)
        reject_setting(shard_status_file_variable, path,
                       ", which cannot be touched: " + last_os_error().describe());
    struct stat opened {};
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    const bool touched = regular && ::futimens(fd, nullptr) == 0;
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
    if (value && !is_valid_utf8(*value)) value = repair_utf8(*value);
    return value;
}

}  // namespace

std::optional<Shard> read_shard_setting() {
    const auto total_text = shard_text(total_shards_variable);
    const auto index_text = shard_text(shard_index_variable);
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
        if (shard->index >= shard->total)
            reject_setting(shard_index_variable, *index_text,
                           std::string(", should be less than ") + total_shards_variable + " (" +
                               *total_text + ").");
    }
    if (const auto status_file = environment_text(shard_status_file_variable))
        touch_status_file(*status_file);
    return shard;
}

std::vector<TestCase> select_shard(std::vector<TestCase> tests, const Shard& shard) {
    std::vector<TestCase> kept;
    for (std::size_t position = 0; position < tests.size(); ++position)
        if (position % shard.total == shard.index) kept.push_back(std::move(tests[position]));
    return kept;
}

std::uint64_t siphash13(std::string_view bytes) {
    // Keys k0 = k1 = 0, so the initial state is the constants themselves.
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;
    const auto round = [&] {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    };
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t word = 0;
        for (unsigned i = 0; i < 8; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8U * i);
        v3 ^= word;
        round();
        v0 ^= word;
    }
    std::uint64_t last = std::uint64_t{bytes.size() & 0xFFU} << 56U;
    for (std::size_t i = 0; whole + i < bytes.size(); ++i)
        last |= std::uint64_t{static_cast<unsigned char>(bytes[whole + i])} << (8U * i);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xFF;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::vector<TestCase> select_tests(const RunOptions& options, std::vector<TestCase> tests) {
    const bool exact = options.exact_match;
    std::erase_if(tests, [&](const TestCase& test) {
        if (!options.filters.empty() && !any_matches(options.filters, test.name, exact))
            return true;
        if (any_matches(options.skip_patterns, test.name, exact)) return true;
        if (options.exclude_expected_failures &&
            test.expected_failure.kind != ExpectedFailure::Kind::NotExpected)
            return true;
        return options.ignored_mode == IgnoredMode::Only && !test.ignored;
    });
    if (options.ignored_mode != IgnoredMode::Normal)
        for (TestCase& test : tests) test.ignored = false;
    return tests;
}

std::vector<TestCase> run_benchmarks_as_tests(std::vector<TestCase> tests) {
    for (TestCase& test : tests)
        if (auto* benchmark = std::get_if<Benchmark>(&test.body))
            test.body = BenchmarkAsTest{benchmark->run};
    return tests;
}

std::optional<std::uint64_t> choose_seed(const RunOptions& options) {
    if (options.shuffle_seed) return options.shuffle_seed;
    if (!options.shuffle) return std::nullopt;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0)
        stop_harness("Failed to get system time");
    // Seconds × 10^9 + nanoseconds, wrapping modulo 2^64.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void shuffle_order(std::uint64_t seed, std::vector<std::size_t>& order,
                   const std::vector<TestCase>& tests) {
    const std::size_t count = order.size();
    std::string names;
    append_le64(names, count);
    for (const std::size_t id : order) {
        append_le64(names, 2);
        names += tests[id].name;
        names += '\xFF';
        append_le64(names, 0);
    }
    const std::uint64_t names_hash = siphash13(names);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        char block[16];
        for (unsigned k = 0; k < 8; ++k) {
            block[k] = static_cast<char>((state >> (8U * k)) & 0xFFU);
            block[8 + k] = static_cast<char>((names_hash >> (8U * k)) & 0xFFU);
        }
        state = siphash13(std::string_view(block, sizeof block));
        const std::size_t j = i + static_cast<std::size_t>(state % (count - i));
        if (j != i) std::swap(order[i], order[j]);
    }
}

}  // namespace harness
