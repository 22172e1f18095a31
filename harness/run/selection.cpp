/*
 * Decides which tests take part and in what order. The selecting functions take the list by value
 * and return the reduced or altered list, so they share no state and the caller chains them.
 * Shuffling works on test numbers instead and leaves the tests where they are. It uses siphash13
 * twice: once to condense the names into one number, then once per step as the generator that
 * picks the next position.
 */
#include "harness/run/selection.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "harness/core/number.hpp"
#include "harness/process/process_exit.hpp"

namespace harness {
namespace {

// Without `exact`, an empty filter matches every name, since find returns 0 for it.
bool matches(const std::string& filter, const std::string& name, bool exact) {
    return exact ? name == filter : name.find(filter) != std::string::npos;
}

// False for an empty list, so having no skip patterns skips nothing, while select_tests must check
// for empty filters itself.
bool any_matches(const std::vector<std::string>& filters, const std::string& name, bool exact) {
    return std::any_of(filters.begin(), filters.end(),
                       [&](const std::string& filter) { return matches(filter, name, exact); });
}

// `bits` must be 1 to 63: with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t value, unsigned bits) {
    return (value << bits) | (value >> (64U - bits));
}

// Writes the low byte first on any machine, so hashes built on it don't depend on byte order.
void append_le64(std::string& bytes, std::uint64_t value) {
    for (unsigned i = 0; i < 8; ++i) bytes += static_cast<char>((value >> (8U * i)) & 0xFFU);
}

}  // namespace

// Needs a nonzero `total`. With total 3 and index 1, seven tests leave positions 1 and 4.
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
    // The top byte holds the length modulo 256 and the at most seven leftover bytes fill those
    // below, so they never overlap. For 19 bytes, `whole` is 16, three bytes remain and the top
    // byte is 0x13.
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
    // Must follow the filtering, which still reads `ignored` in Only mode. Clearing the flag makes
    // start_test run these tests instead of reporting them as ignored.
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
    // An explicit seed counts even when `shuffle` is off, and 0 is a valid one.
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
    // Taken before any swap, so it reflects the order passed in. Changing the bytes fed to it
    // changes the order a given seed produces.
    const std::uint64_t names_hash = siphash13(names);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        char block[16];
        for (unsigned k = 0; k < 8; ++k) {
            block[k] = static_cast<char>((state >> (8U * k)) & 0xFFU);
            block[8 + k] = static_cast<char>((names_hash >> (8U * k)) & 0xFFU);
        }
        state = siphash13(std::string_view(block, sizeof block));
        // Picks from the places not yet settled: with count 5, i 2 and a remainder of 1, j is 3.
        // The divisor is at least 1, as i stays below count.
        const std::size_t j = i + static_cast<std::size_t>(state % (count - i));
        if (j != i) std::swap(order[i], order[j]);
    }
}

}  // namespace harness
