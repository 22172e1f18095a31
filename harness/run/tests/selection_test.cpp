/*
 * Exercises the steps that turn a table of tests into the list and order a run uses: filtering by
 * name and ignored state, turning benchmarks into tests, choosing a seed, shuffling and taking one
 * shard. Each step is called directly on a small table built here, and its result is reduced to
 * strings so that a mismatch prints readably. The hash and the shuffle are also computed by a
 * python3 process, whose answers are read back by position, so inputs must be sent and checked in
 * the same order.
 */
#include "harness/run/selection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/core/testing/test_cases.hpp"
#include "harness/process/failure.hpp"
#include "tests/support/shell_command.hpp"

namespace harness {
namespace {

using testing::make_test;

// The filter cases rely on which words these names share: "exchange" is in the first two, while
// "compute", "host" and "remote" are in one each. The pinned shuffle order below hashes the names
// as well, so renaming one can change that order.
const std::array<const char*, 3> kSuiteNames = {
    "generated_compute_exchange_graph_runs_end_to_end",
    "generated_host_exchange_graph_runs_end_to_end",
    "generated_remote_tile_d2h_runs_end_to_end",
};

// Every test starts out ignored, so a case can tell whether a mode left the mark in place (Normal)
// or cleared it (Include, Only).
std::vector<TestCase> suite_like_table() {
    std::vector<TestCase> tests;
    for (const char* name : kSuiteNames) {
        TestCase test = make_test(name);
        test.ignored = true;
        tests.push_back(std::move(test));
    }
    return tests;
}

// "name" for a runnable test, "name (ignored)" for one still ignored.
std::vector<std::string> describe(const std::vector<TestCase>& tests) {
    std::vector<std::string> out;
    out.reserve(tests.size());
    for (const TestCase& test : tests)
        out.push_back(test.name + (test.ignored ? " (ignored)" : ""));
    return out;
}

// One row of options and the result they should give. The expected strings are in the form that
// describe produces, so they cover names, order and the ignored mark together.
struct SelectionCase {
    const char* label;
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact;
    IgnoredMode mode;
    std::vector<std::string> expected;
};

// A test stays when at least one filter matches, or there is no filter, and no skip pattern
// matches. Exact mode applies to skips too: "host" is nobody's whole name and drops nothing, while
// the full remote name drops that test, leaving compute and host.
TEST(SelectTests, FiltersSkipsExactnessAndIgnoredModes) {
    const std::string compute = kSuiteNames[0];
    const std::string host = kSuiteNames[1];
    const std::string remote = kSuiteNames[2];
    const std::vector<SelectionCase> cases = {
        {"no filter",
         {},
         {},
         false,
         IgnoredMode::Normal,
         {compute + " (ignored)", host + " (ignored)", remote + " (ignored)"}},
        {"substring",
         {"exchange"},
         {},
         false,
         IgnoredMode::Normal,
         {compute + " (ignored)", host + " (ignored)"}},
        {"union of filters",
         {"compute", "remote"},
         {},
         false,
         IgnoredMode::Normal,
         {compute + " (ignored)", remote + " (ignored)"}},
        {"skip beats filter",
         {"exchange"},
         {"host"},
         false,
         IgnoredMode::Normal,
         {compute + " (ignored)"}},
        {"empty filter matches all",
         {""},
         {},
         false,
         IgnoredMode::Include,
         {compute, host, remote}},
        {"case-sensitive", {"Exchange"}, {}, false, IgnoredMode::Normal, {}},
        {"exact partial keeps nothing", {"exchange"}, {}, true, IgnoredMode::Normal, {}},
        {"exact full name", {host}, {}, true, IgnoredMode::Include, {host}},
        {"exact skip needs full name",
         {},
         {"host", remote},
         true,
         IgnoredMode::Include,
         {compute, host}},
        {"include clears ignored", {"remote"}, {}, false, IgnoredMode::Include, {remote}},
        {"only keeps ignored", {}, {}, false, IgnoredMode::Only, {compute, host, remote}},
    };
    for (const SelectionCase& c : cases) {
        RunOptions options;
        options.filters = c.filters;
        options.skip_patterns = c.skips;
        options.exact_match = c.exact;
        options.ignored_mode = c.mode;
        // The table is built afresh for each row, so marks cleared in one row cannot leak into the
        // next.
        EXPECT_EQ(describe(select_tests(options, suite_like_table())), c.expected) << c.label;
    }
}

TEST(SelectTests, OnlyModeWithoutIgnoredTestsLeavesNothing) {
    RunOptions options;
    options.ignored_mode = IgnoredMode::Only;
    std::vector<TestCase> tests = {make_test("a"), make_test("b")};
    EXPECT_TRUE(select_tests(options, tests).empty());
    // Marking "b" makes it the one test that Only keeps. It comes back as "b" rather than "b
    // (ignored)", since a test selected this way has to be runnable. The vector is used again
    // here, so the first call must have left it intact.
    tests[1].ignored = true;
    EXPECT_EQ(describe(select_tests(options, tests)), std::vector<std::string>{"b"});
}

// With default options all three tests stay. The exclusion then drops both forms of expected
// failure, the one that accepts any failure and the one that asks for a text.
TEST(SelectTests, ExpectedFailureExclusionKeepsNotExpectedTests) {
    std::vector<TestCase> tests = {make_test("plain"), make_test("any"), make_test("containing")};
    tests[1].expected_failure = ExpectedFailure::any_failure();
    tests[2].expected_failure = ExpectedFailure::containing("x");
    RunOptions options;
    EXPECT_EQ(select_tests(options, tests).size(), 3U);
    options.exclude_expected_failures = true;
    EXPECT_EQ(describe(select_tests(options, tests)), std::vector<std::string>{"plain"});
}

// Only the kind of body may change: the former benchmark keeps its name, its ignored mark and its
// place, and the plain test keeps its body type.
TEST(RunBenchmarksAsTests, ChangesOnlyBenchmarkBodiesAndKeepsOrder) {
    std::vector<TestCase> tests = {
        testing::benchmark_test("bench", [](Bencher&) { return TestResult::ok(); }),
        make_test("plain")};
    tests[0].ignored = true;
    const std::vector<TestCase> converted = run_benchmarks_as_tests(tests);
    ASSERT_EQ(converted.size(), 2U);
    EXPECT_EQ(converted[0].name, "bench");
    EXPECT_TRUE(converted[0].ignored);
    EXPECT_TRUE(std::holds_alternative<BenchmarkAsTest>(converted[0].body));
    EXPECT_TRUE(std::holds_alternative<PlainTest>(converted[1].body));
}

// Covers the order of precedence: no seed and no shuffle give nothing, a given seed is returned
// with or without shuffle, and shuffle alone takes a seed from the clock.
TEST(ChooseSeed, ExplicitSeedWinsEvenWithoutShuffle) {
    RunOptions options;
    EXPECT_EQ(choose_seed(options), std::nullopt);
    options.shuffle_seed = 42;
    EXPECT_EQ(choose_seed(options), 42U);
    options.shuffle = true;
    EXPECT_EQ(choose_seed(options), 42U);
    options.shuffle_seed.reset();
    const std::optional<std::uint64_t> from_clock = choose_seed(options);
    ASSERT_TRUE(from_clock.has_value());
    // Nanoseconds since 1970: well past 2020 (1.5e18) on any machine running this.
    EXPECT_GT(*from_clock, 1'500'000'000'000'000'000ULL);
}

std::string hex(std::string_view bytes) {
    std::string out;
    // Two digits and the terminating null that snprintf writes.
    char digits[3];
    for (const char byte : bytes) {
        // The cast matters where char is signed: byte 0xc3 would be promoted to a negative int and
        // print as "ffffffc3", which the three-byte buffer would cut to "ff".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(byte));
        out += digits;
    }
    return out;
}

// Runs a Python script with PYTHONHASHSEED=0, whose bytes hash is SipHash-1-3 with both keys 0,
// and returns its standard output.
std::string run_python(const std::string& script, const std::string& arguments) {
    // The script sits inside single quotes for the shell, so it must not contain one itself. The
    // arguments are unquoted and split at spaces, which suits words made of hex digits, decimal
    // digits and commas.
    return test_support::run_command("PYTHONHASHSEED=0 python3 -c '" + script + "' " + arguments)
        .out;
}

TEST(SipHash13, AgreesWithPythonsBytesHash) {
    using namespace std::string_literals;
    // SipHash reads eight bytes at a time and handles the remainder separately, so the lengths 7,
    // 8, 9 and 15, 16, 17 lie on both sides of a word boundary. The s suffix on the last text
    // keeps the bytes after its embedded zero. An empty input would leave no word on the command
    // line and shift all later answers by one.
    std::vector<std::string> inputs = {"a",
                                       "abc",
                                       "1234567",
                                       "12345678",
                                       "123456789",
                                       std::string(15, 'x'),
                                       std::string(16, 'y'),
                                       std::string(17, 'z'),
                                       "names \xff\x00\x01 in utf-8 \xc3\xa9"s};
    // All 256 byte values in one input, so a byte of 0x80 or above that was sign-extended while
    // being packed into a word would show up.
    std::string every_byte;
    for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
    inputs.push_back(every_byte);
    std::string arguments;
    for (const std::string& input : inputs) arguments += hex(input) + ' ';
    // The assertion stops Python before it prints anything if its bytes hash is another algorithm,
    // and the first read below then fails. Python's hash is signed, so the mask maps it to the
    // unsigned 64-bit value: -2 becomes 18446744073709551614.
    const std::string script =
        "import sys\n"
        "assert sys.hash_info.algorithm == \"siphash13\", sys.hash_info.algorithm\n"
        "for a in sys.argv[1:]: print(hash(bytes.fromhex(a)) & (2**64-1))\n";
    std::istringstream oracle(run_python(script, arguments));
    for (const std::string& input : inputs) {
        std::uint64_t expected = 0;
        ASSERT_TRUE(oracle >> expected) << "python3 gave no hash for " << hex(input);
        EXPECT_EQ(siphash13(input), expected) << hex(input);
    }
}

// Tests named in order, and the numbers 0..n-1 that the shuffle reorders.
struct Numbered {
    std::vector<TestCase> tests;
    std::vector<std::size_t> order;
};

Numbered numbered(const std::vector<std::string>& names) {
    Numbered numbered;
    for (std::size_t i = 0; i < names.size(); ++i) {
        numbered.tests.push_back(make_test(names[i]));
        numbered.order.push_back(i);
    }
    return numbered;
}

// Each number is followed by a space, the last one included. The Python script ends its lines the
// same way so that the texts can be compared whole.
std::string order_of(const Numbered& numbered) {
    std::string out;
    for (const std::size_t id : numbered.order) out += std::to_string(id) + ' ';
    return out;
}

// The script hashes the number of names and then the names into H. At each place i it replaces the
// state by the hash of state and H, and swaps place i with j = i + state % (n - i). Places before
// i are thus settled: with ten names, i = 9 leaves a remainder by 1, so j = 9 and the last swap
// changes nothing.
TEST(ShuffleOrder, MatchesAnIndependentPythonShuffle) {
    const std::vector<std::string> names = {"alpha_passes",
                                            "beta_fails",
                                            "gamma_returns_error",
                                            "delta_must_fail",
                                            "rho::nested",
                                            "psi \"q\" \\ <&>\t \xc3\xa9",
                                            "sigma - doc example",
                                            "tau",
                                            "upsilon",
                                            "omega"};
    // The whole shuffle in Python: the name hash and the stream of state hashes.
    const std::string script =
        "import sys, struct\n"
        "h = lambda b: hash(b) & (2**64-1)\n"
        "names = [bytes.fromhex(a) for a in sys.argv[2:]]\n"
        "n = len(names)\n"
        "data = struct.pack(\"<Q\", n)\n"
        "for name in names: data += struct.pack(\"<Q\", 2) + name + b\"\\xff\" + bytes(8)\n"
        "H = h(data)\n"
        "for seed in sys.argv[1].split(\",\"):\n"
        " state = int(seed); order = list(range(n))\n"
        " for i in range(n):\n"
        "  state = h(struct.pack(\"<QQ\", state, H)); j = i + state % (n - i)\n"
        "  order[i], order[j] = order[j], order[i]\n"
        " print(\" \".join(map(str, order)) + \" \")\n";
    // Hex carries the quotes, backslash, tab and non-ASCII bytes of the names through the shell
    // unchanged.
    std::string hex_names;
    for (const std::string& name : names) hex_names += hex(name) + ' ';
    // The largest 64-bit value is included so that a seed narrowed or treated as signed on the way
    // would give another order.
    const std::vector<std::uint64_t> seeds = {0, 1, 42, 0xFFFFFFFFFFFFFFFF};
    std::string seed_list;
    for (const std::uint64_t seed : seeds)
        seed_list += (seed_list.empty() ? "" : ",") + std::to_string(seed);
    std::istringstream oracle(run_python(script, seed_list + ' ' + hex_names));
    for (const std::uint64_t seed : seeds) {
        // shuffle_order rearranges the numbers in place, so each seed starts again from 0..n-1, as
        // the script does.
        auto tests = numbered(names);
        shuffle_order(seed, tests.order, tests.tests);
        std::string expected;
        ASSERT_TRUE(std::getline(oracle, expected)) << "python3 gave no order for " << seed;
        EXPECT_EQ(order_of(tests), expected) << "seed " << seed;
    }
}

TEST(ShuffleOrder, FixedSeedGivesAPinnedReproducibleOrder) {
    auto tests = numbered({kSuiteNames[0], kSuiteNames[1], kSuiteNames[2], "d", "e"});
    shuffle_order(42, tests.order, tests.tests);
    const std::string pinned = order_of(tests);
    // Number 2 comes first, so the third test would run first. This check needs no Python, and it
    // catches a change that would make a seed noted from an earlier run give a different order.
    EXPECT_EQ(pinned, "2 0 1 4 3 ");
    auto again = numbered({kSuiteNames[0], kSuiteNames[1], kSuiteNames[2], "d", "e"});
    shuffle_order(42, again.order, again.tests);
    EXPECT_EQ(order_of(again), pinned);
    // With no tests there is no place to swap, and the call must simply return.
    auto none = numbered({});
    shuffle_order(42, none.order, none.tests);
    EXPECT_TRUE(none.order.empty());
}

std::vector<std::string> names_of(const std::vector<TestCase>& tests) {
    std::vector<std::string> names;
    names.reserve(tests.size());
    for (const TestCase& test : tests) names.push_back(test.name);
    return names;
}

// Shard index i of n, counted from zero, keeps the positions p with p % n == i: index 1 of 3 keeps
// positions 1 and 4 of the seven. The three shards of 3 together hold each test once, and with
// more shards than tests some are empty, as 8 of 9 is.
TEST(SelectShard, KeepsEveryNthTestOfTheSelectedOrder) {
    std::vector<TestCase> seven;
    for (const char* name : {"t0", "t1", "t2", "t3", "t4", "t5", "t6"})
        seven.push_back(make_test(name));
    struct ShardCase {
        Shard shard;
        std::vector<std::string> expected;
    };
    const std::vector<ShardCase> cases = {
        {{0, 3}, {"t0", "t3", "t6"}},
        {{1, 3}, {"t1", "t4"}},
        {{2, 3}, {"t2", "t5"}},
        {{0, 1}, {"t0", "t1", "t2", "t3", "t4", "t5", "t6"}},
        {{6, 9}, {"t6"}},
        {{8, 9}, {}},
    };
    for (const ShardCase& c : cases) {
        std::vector<TestCase> copy;
        copy.reserve(seven.size());
        // select_shard is handed its table by move, so each case gives it a copy and the seven
        // tests remain for the next one.
        for (const TestCase& test : seven) copy.push_back(test);
        EXPECT_EQ(names_of(select_shard(std::move(copy), c.shard)), c.expected)
            << "shard " << c.shard.index << " of " << c.shard.total;
    }
}

}  // namespace
}  // namespace harness
