/*
 * Checks how environment variables, alone or together with command-line options, turn into run
 * options, time limits, thread counts and shard settings. Valid text must give exact values, while
 * bad text must end the process with code 101 and a message, so those cases run as death tests in
 * a child process. Environment variables are shared by the whole process, so a test has to set or
 * clear what it depends on before calling a reader. The thread is named "main" first because the
 * expected stop reports contain that name.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/cli/settings.hpp"
#include "harness/cli/testing/clean_environment.hpp"
#include "harness/process/failure.hpp"

namespace harness {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using testing::CleanCliEnvironment;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Parses arguments that are expected to be valid, adding the program name that parse_command_line
// expects in front. A parse error is recorded as a non-fatal failure and default options are
// returned, so the calling test carries on. Tests that expect an error call parse_command_line
// directly.
RunOptions parsed(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "prog");
    auto outcome = parse_command_line(arguments);
    if (const auto* error = std::get_if<OptionError>(&outcome))
        ADD_FAILURE() << "unexpected error: " << error->message;
    const auto* options = std::get_if<RunOptions>(&outcome);
    return options ? *options : RunOptions{};
}

// The failure report of a stopped harness: names the main thread, then the message.
::testing::Matcher<const std::string&> stop_report(const std::string& message) {
    // The line breaks around the message tie down both its ends, so extra text before or after it
    // on the same line fails the match. The source file and line number between the two parts are
    // left open.
    return AllOf(HasSubstr("thread 'main' failed at harness/cli/"),
                 HasSubstr(":\n" + message + "\n"));
}

class EnvironmentTest : public ::testing::Test {
protected:
    // Without this name the "thread 'main'" part of stop_report would have nothing certain to
    // match.
    void SetUp() override { set_current_thread_name("main"); }
    // GoogleTest creates a new fixture object for each test, so this member is constructed again
    // before every SetUp.
    CleanCliEnvironment environment;
};

TEST_F(EnvironmentTest, ValuesThatAreNotUtf8CountAsUnset) {
    // The byte 0xff cannot occur in UTF-8. The marker value below fails differently: 0xc3 opens a
    // two-byte sequence, but "(" is not a continuation byte.
    environment.set("KYN_TEST_NO_CAPTURE", "\xff");
    EXPECT_FALSE(environment_text("KYN_TEST_NO_CAPTURE").has_value());
    EXPECT_FALSE(parsed({}).no_capture);
    // The marker must be text too: otherwise the build does not allow the switch.
    environment.set("KYN_EXPERIMENTAL_BUILD", "\xc3(");
    const std::vector<std::string> args = {"prog", "-Zunstable-options"};
    const auto outcome = parse_command_line(args);
    ASSERT_TRUE(std::holds_alternative<OptionError>(outcome));
    EXPECT_EQ(std::get<OptionError>(outcome).message,
              "the option `Z` is only accepted on experimental builds");
    // Invalid time, seed and thread settings are simply unset.
    environment.set("KYN_EXPERIMENTAL_BUILD", "0");
    // If this were read as text, it would be a malformed threshold pair and would stop the
    // harness. Getting the default limits instead shows that it was treated as unset.
    environment.set("KYN_TEST_TIME_UNIT", "\xff,1");
    environment.set("KYN_TEST_SHUFFLE_SEED", "\xff");
    environment.set("KYN_TEST_SHUFFLE", "\xff");
    const auto options = parsed({"-Zunstable-options", "--report-time"});
    EXPECT_EQ(options.time_limits, TimeLimits{});
    EXPECT_EQ(options.shuffle_seed, std::nullopt);
    EXPECT_FALSE(options.shuffle);
    environment.set("KYN_TEST_THREADS", "\xff");
    EXPECT_GE(default_thread_count(), 1u);
}

TEST_F(EnvironmentTest, ExperimentalMarkerAllowsTheSwitchWhateverItsValue) {
    // Being set is enough, even to an empty string. This differs from KYN_TEST_NO_CAPTURE, where
    // the value "0" means off.
    for (const std::string value : {"", "0", "1", "no"}) {
        environment.set("KYN_EXPERIMENTAL_BUILD", value);
        EXPECT_TRUE(parsed({"-Zunstable-options", "--fail-fast"}).fail_fast) << value;
    }
}

TEST_F(EnvironmentTest, NoCaptureSetting) {
    // Only the exact text "0" leaves capturing on. The value is compared as text, not as a number,
    // so "00" and " 0" turn it off just as "1" does.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0", false}, {"1", true}, {"false", true}, {"", true}, {"00", true}, {" 0", true}};
    for (const auto& [value, no_capture] : cases) {
        environment.set("KYN_TEST_NO_CAPTURE", value);
        EXPECT_EQ(parsed({}).no_capture, no_capture) << '"' << value << '"';
        // The options win over the setting, including in the row where it is "0".
        EXPECT_TRUE(parsed({"--no-capture"}).no_capture);
        EXPECT_TRUE(parsed({"--nocapture"}).no_capture);
    }
    environment.unset("KYN_TEST_NO_CAPTURE");
    EXPECT_FALSE(parsed({}).no_capture);
}

TEST_F(EnvironmentTest, ShuffleSettingsAreReadOnlyWithTheSwitch) {
    environment.set("KYN_EXPERIMENTAL_BUILD", "1");
    environment.set("KYN_TEST_SHUFFLE", "1");
    environment.set("KYN_TEST_SHUFFLE_SEED", "not a number");
    // Without the switch neither setting is read, so the bad seed causes no stop.
    auto options = parsed({});
    EXPECT_FALSE(options.shuffle);
    EXPECT_EQ(options.shuffle_seed, std::nullopt);
    // With --shuffle-seed the setting is not read either.
    options = parsed({"-Zunstable-options", "--shuffle-seed", "7"});
    EXPECT_TRUE(options.shuffle);
    EXPECT_EQ(options.shuffle_seed, 7u);

    // A leading plus sign is accepted, so "+42" is read as 42.
    environment.set("KYN_TEST_SHUFFLE_SEED", "+42");
    options = parsed({"-Zunstable-options"});
    EXPECT_TRUE(options.shuffle);
    EXPECT_EQ(options.shuffle_seed, 42u);

    // Here "0" means off. The seed is removed as well, so the later --shuffle is the only thing
    // that turns shuffling on.
    environment.set("KYN_TEST_SHUFFLE", "0");
    environment.unset("KYN_TEST_SHUFFLE_SEED");
    options = parsed({"-Zunstable-options"});
    EXPECT_FALSE(options.shuffle);
    EXPECT_EQ(options.shuffle_seed, std::nullopt);
    EXPECT_TRUE(parsed({"-Zunstable-options", "--shuffle"}).shuffle);
}

TEST_F(EnvironmentTest, BadShuffleSeedSettingStopsTheHarness) {
    environment.set("KYN_EXPERIMENTAL_BUILD", "1");
    // The last value is 2^64, one more than a 64-bit unsigned number can hold. It must be refused
    // rather than wrap round to 0. KYN_TEST_SHUFFLE is not set by this test, so the seed is
    // checked even when that setting does not ask for shuffling.
    for (const std::string value : {"x", "", "-1", "18446744073709551616"}) {
        environment.set("KYN_TEST_SHUFFLE_SEED", value);
        // The statement runs in a child process, and returning normally from it counts as a
        // failure. The parent therefore survives each stop and goes on to the next value.
        EXPECT_EXIT((void)parsed({"-Zunstable-options"}), ExitedWithCode(101),
                    stop_report("KYN_TEST_SHUFFLE_SEED is `" + value + "`, should be a number."));
    }
}

// The expected times are held in nanoseconds so that the longest duration, nanoseconds::max(), can
// be written as a row.
struct ThresholdCase {
    std::string value;
    std::chrono::nanoseconds warn;
    std::chrono::nanoseconds critical;
};

TEST_F(EnvironmentTest, TimeThresholdsAreReadAsTwoMillisecondCounts) {
    EXPECT_EQ(read_time_thresholds("KYN_TEST_TIME_UNIT"), std::nullopt);
    // Equal warn and critical values are allowed, as in "7,7". In the last row 2^64 - 1
    // milliseconds would need a million times as many nanoseconds, far more than a signed 64-bit
    // count holds, so the result is held at the maximum.
    const std::vector<ThresholdCase> cases = {
        {"500,2000", 500ms, 2s},
        {"0,0", 0ms, 0ms},
        {"+5,+9", 5ms, 9ms},
        {"7,7", 7ms, 7ms},
        // Far past what a duration holds: kept as the longest duration, never wrapped.
        {"1,18446744073709551615", 1ms, std::chrono::nanoseconds::max()},
    };
    for (const auto& row : cases) {
        environment.set("KYN_TEST_TIME_UNIT", row.value);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braced list at its comma into separate macro arguments.
        EXPECT_EQ(read_time_thresholds("KYN_TEST_TIME_UNIT"),
                  (TimeThresholds{row.warn, row.critical}))
            << row.value;
    }
}

TEST_F(EnvironmentTest, BadTimeThresholdsStopTheHarness) {
    // The text is split at the first comma, so "1,2,3" becomes "1" and "2,3", and the second part
    // is reported. Spaces are not trimmed: " 1,2" fails on " 1", which is why that message has two
    // spaces after "got". In "100,50" both numbers parse, and only then does the comparison of the
    // two fail.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"100",
         "Duration variable KYN_TEST_TIME_UNIT expected to have 2 numbers separated by "
         "comma, but got 100"},
        {"",
         "Duration variable KYN_TEST_TIME_UNIT expected to have 2 numbers separated by "
         "comma, but got "},
        {" 1,2",
         "Duration value in variable KYN_TEST_TIME_UNIT is expected to be a number, but "
         "got  1"},
        {"1,2,3",
         "Duration value in variable KYN_TEST_TIME_UNIT is expected to be a number, but "
         "got 2,3"},
        {",5",
         "Duration value in variable KYN_TEST_TIME_UNIT is expected to be a number, but "
         "got "},
        {"1,-2",
         "Duration value in variable KYN_TEST_TIME_UNIT is expected to be a number, but "
         "got -2"},
        {"100,50", "Test execution warn time should be less or equal to the critical time"},
    };
    for (const auto& [value, message] : cases) {
        environment.set("KYN_TEST_TIME_UNIT", value);
        EXPECT_EXIT((void)read_time_thresholds("KYN_TEST_TIME_UNIT"), ExitedWithCode(101),
                    stop_report(message))
            << value;
    }
}

TEST_F(EnvironmentTest, TimeSettingsApplyOnlyWhenTimeOptionsAreAccepted) {
    environment.set("KYN_EXPERIMENTAL_BUILD", "1");
    // This value would stop the process if it were read, so simply getting past the next checks
    // proves that it was not.
    environment.set("KYN_TEST_TIME_UNIT", "bad");
    // Not read without --report-time/--ensure-time, nor when they are refused.
    EXPECT_EQ(parsed({"-Zunstable-options"}).time_limits, std::nullopt);
    // The experimental marker is set, so what is lacking here is the -Zunstable-options switch.
    // The result is an ordinary error rather than a stop, which means the refusal comes before the
    // setting is read.
    const std::vector<std::string> refused = {"prog", "--report-time"};
    EXPECT_TRUE(std::holds_alternative<OptionError>(parse_command_line(refused)));

    environment.set("KYN_TEST_TIME_UNIT", "10,20");
    environment.set("KYN_TEST_TIME_DOCUMENTATION", "+30,40");
    auto options = parsed({"-Zunstable-options", "--report-time"});
    ASSERT_TRUE(options.time_limits.has_value());
    EXPECT_FALSE(options.time_limits->enforce);
    EXPECT_EQ(options.time_limits->unit, (TimeThresholds{10ms, 20ms}));
    // No integration setting was given, so that kind keeps its default while the other two change.
    EXPECT_EQ(options.time_limits->integration, (TimeThresholds{500ms, 1s}));
    EXPECT_EQ(options.time_limits->documentation, (TimeThresholds{30ms, 40ms}));

    options = parsed({"-Zunstable-options", "--ensure-time"});
    ASSERT_TRUE(options.time_limits.has_value());
    EXPECT_TRUE(options.time_limits->enforce);
    // Enforcing stays on when --report-time follows --ensure-time, so the later option does not
    // cancel the earlier one.
    options = parsed({"-Zunstable-options", "--ensure-time", "--report-time"});
    EXPECT_TRUE(options.time_limits->enforce);
}

TEST_F(EnvironmentTest, TimeSettingsAreReadUnitThenIntegrationThenDocumentation) {
    environment.set("KYN_EXPERIMENTAL_BUILD", "1");
    // Both values are malformed, so the variable named in the message shows which one is read
    // first. Adding a bad unit value further down changes the message to the ordering error, which
    // shows that the unit setting is read before both.
    environment.set("KYN_TEST_TIME_INTEGRATION", "2");
    environment.set("KYN_TEST_TIME_DOCUMENTATION", "3");
    EXPECT_EXIT((void)parsed({"-Zunstable-options", "--report-time"}), ExitedWithCode(101),
                stop_report("Duration variable KYN_TEST_TIME_INTEGRATION expected to have 2 "
                            "numbers separated by comma, but got 2"));
    environment.set("KYN_TEST_TIME_UNIT", "9,1");
    EXPECT_EXIT((void)parsed({"-Zunstable-options", "--ensure-time"}), ExitedWithCode(101),
                stop_report("Test execution warn time should be less or equal to the critical "
                            "time"));
}

TEST_F(EnvironmentTest, ThresholdsByKind) {
    TimeLimits limits;
    limits.unit = {1ms, 2ms};
    limits.integration = {3ms, 4ms};
    limits.documentation = {5ms, 6ms};
    EXPECT_EQ(limits.for_kind(TestKind::Unit), (TimeThresholds{1ms, 2ms}));
    EXPECT_EQ(limits.for_kind(TestKind::Integration), (TimeThresholds{3ms, 4ms}));
    EXPECT_EQ(limits.for_kind(TestKind::Documentation), (TimeThresholds{5ms, 6ms}));
    // This kind has no setting of its own and gets fixed limits, whatever the three fields
    // contain.
    EXPECT_EQ(limits.for_kind(TestKind::Unspecified), (TimeThresholds{60s, 120s}));
    const TimeLimits defaults;
    EXPECT_EQ(defaults.for_kind(TestKind::Unit), (TimeThresholds{50ms, 100ms}));
    EXPECT_EQ(defaults.for_kind(TestKind::Integration), (TimeThresholds{500ms, 1s}));
    EXPECT_EQ(defaults.for_kind(TestKind::Documentation), (TimeThresholds{500ms, 1s}));
    EXPECT_FALSE(defaults.enforce);
}

TEST_F(EnvironmentTest, DefaultThreadsSetting) {
    // "0064" gives 64, so leading zeros do not switch to octal. The largest 64-bit value is
    // accepted as it stands, with no upper cap at this point.
    for (const auto& [value, count] : std::vector<std::pair<std::string, std::size_t>>{
             {"+3", 3}, {"1", 1}, {"0064", 64}, {"18446744073709551615", 18446744073709551615u}}) {
        environment.set("KYN_TEST_THREADS", value);
        EXPECT_EQ(default_thread_count(), count) << value;
    }
    // --test-threads wins, and the setting is not even read.
    environment.set("KYN_TEST_THREADS", "abc");
    RunOptions options;
    options.test_threads = 5;
    EXPECT_EQ(thread_count(options), 5u);
    environment.set("KYN_TEST_THREADS", "6");
    // With no count in the options, thread_count falls back to the environment setting, and once
    // that is unset too, to a count of at least 1.
    EXPECT_EQ(thread_count(RunOptions{}), 6u);
    environment.unset("KYN_TEST_THREADS");
    EXPECT_GE(thread_count(RunOptions{}), 1u);
}

TEST_F(EnvironmentTest, BadDefaultThreadsSettingStopsTheHarness) {
    // "0" is a number but not a positive one, "+" has no digits after the sign, and the last value
    // is 2^64, one past the largest that fits.
    for (const std::string value : {"0", "abc", "", "-1", "+", "1.5", "18446744073709551616"}) {
        environment.set("KYN_TEST_THREADS", value);
        EXPECT_EXIT(
            (void)default_thread_count(), ExitedWithCode(101),
            stop_report("KYN_TEST_THREADS is `" + value + "`, should be a positive integer."))
            << value;
    }
}

TEST_F(EnvironmentTest, ParsingNeverReadsTheDefaultThreadsSetting) {
    environment.set("KYN_TEST_THREADS", "abc");
    // "abc" would stop the harness if it were read. Parsing leaves the count empty, and the
    // setting is looked at only when thread_count or default_thread_count is called.
    EXPECT_EQ(parsed({"--list"}).test_threads, std::nullopt);
}

// The setting is read as whole seconds with an optional "+"; anything else stops the harness
// with a message naming the variable.
TEST(RunnerTimeLimit, ReadsWholeSecondsAndStopsOnAnythingElse) {
    // This test uses no fixture, so it names the thread and clears the variable itself, both
    // before the first check and at the end.
    set_current_thread_name("main");
    ::unsetenv("KYN_RUNNER_TIMEOUT");
    EXPECT_EQ(read_runner_time_limit(), std::nullopt);
    // The largest 64-bit value is accepted but comes back as 3,153,600,000 seconds, which still
    // fits in a signed 64-bit count of nanoseconds. The expected column is 64 bits wide because
    // that number is too large for a signed 32-bit integer.
    const std::pair<const char*, std::int64_t> valid[] = {
        {"1", 1}, {"+30", 30}, {"007", 7}, {"18446744073709551615", 3'153'600'000}};
    for (const auto& [value, seconds] : valid) {
        ::setenv("KYN_RUNNER_TIMEOUT", value, 1);
        EXPECT_EQ(read_runner_time_limit(), std::chrono::seconds(seconds)) << value;
    }
    // Not UTF-8: not set, like every setting.
    ::setenv("KYN_RUNNER_TIMEOUT", "\xff", 1);
    EXPECT_EQ(read_runner_time_limit(), std::nullopt);
    // Nothing is trimmed and no unit is understood, so " 1" and "1s" are refused. The child
    // process inherits the variable set here, which is how the bad value reaches the reader.
    for (const char* value :
         {"0", "", "abc", "-1", "1.5", " 1", "1s", "+", "18446744073709551616"}) {
        ::setenv("KYN_RUNNER_TIMEOUT", value, 1);
        EXPECT_EXIT((void)read_runner_time_limit(), ::testing::ExitedWithCode(101),
                    ::testing::HasSubstr(std::string("KYN_RUNNER_TIMEOUT is `") + value +
                                         "`, should be a positive integer.\n"))
            << value;
    }
    ::unsetenv("KYN_RUNNER_TIMEOUT");
}

// The grace period: whole milliseconds, 3000 when unset; anything else stops the harness.
TEST(RunnerGracePeriod, ReadsWholeMillisecondsAndStopsOnAnythingElse) {
    set_current_thread_name("main");
    ::unsetenv("KYN_RUNNER_GRACE_MS");
    EXPECT_EQ(read_runner_grace_period(), std::chrono::milliseconds(3000));
    ::setenv("KYN_RUNNER_GRACE_MS", "250", 1);
    EXPECT_EQ(read_runner_grace_period(), std::chrono::milliseconds(250));
    // "0" is refused like the rest, so this setting cannot be used to ask for no grace period.
    for (const char* value : {"0", "", "2.5", "1s", "-1"}) {
        ::setenv("KYN_RUNNER_GRACE_MS", value, 1);
        EXPECT_EXIT((void)read_runner_grace_period(), ::testing::ExitedWithCode(101),
                    ::testing::HasSubstr(std::string("KYN_RUNNER_GRACE_MS is `") + value +
                                         "`, should be a positive integer.\n"))
            << value;
    }
    ::unsetenv("KYN_RUNNER_GRACE_MS");
}

// The three sharding variables, cleared for a test and put back afterwards.
class ShardSetting : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_thread_name("main");
        dir_ = std::filesystem::temp_directory_path() / "settings_test.XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable string. The
        // real directory name is known only after the call, and dir_ is then updated from the
        // changed string.
        std::string pattern = dir_.string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        for (const char* name :
             {total_shards_variable, shard_index_variable, shard_status_file_variable}) {
            // The value is copied into a string before the variable is removed, because the
            // pointer from getenv may not stay valid after that. An empty optional records "was
            // unset", which is different from an empty value.
            const char* value = std::getenv(name);
            saved_.emplace_back(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            // A variable that was unset before is removed again rather than set to an empty
            // string, since the shard reader treats the two differently.
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        // With an error code argument, remove_all reports a failure through it instead of
        // throwing, so a failed cleanup does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
    [[nodiscard]] std::string file(const char* name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ShardSetting, UnsetMeansNoShardAndValidValuesAreRead) {
    EXPECT_FALSE(read_shard_setting().has_value());
    set(total_shards_variable, "+3");
    set(shard_index_variable, "2");
    // Indexes start at 0, so 2 is the highest valid index for a total of 3. The plus sign in "+3"
    // is accepted.
    const std::optional<Shard> shard = read_shard_setting();
    ASSERT_TRUE(shard.has_value());
    EXPECT_EQ(shard->index, 2U);
    EXPECT_EQ(shard->total, 3U);
}

TEST_F(ShardSetting, InvalidValuesStopTheHarnessNamingTheVariable) {
    struct BadCase {
        const char* total;  // null: unset
        const char* index;
        const char* message;
    };
    // Whether both variables are set is checked before their values: "\xff" without an index gives
    // the "set both or neither" message. The total is checked before the index, so when both are
    // bad the total is named. An index of 3 with a total of 3 is refused because valid indexes run
    // from 0 to 2.
    const std::vector<BadCase> cases = {
        {"3", nullptr,
         "TEST_TOTAL_SHARDS is `3` but TEST_SHARD_INDEX is not set; set both or neither."},
        {nullptr, "0",
         "TEST_SHARD_INDEX is `0` but TEST_TOTAL_SHARDS is not set; set both or neither."},
        {"three", "0", "TEST_TOTAL_SHARDS is `three`, should be a positive integer."},
        {"0", "0", "TEST_TOTAL_SHARDS is `0`, should be a positive integer."},
        {"", "0", "TEST_TOTAL_SHARDS is ``, should be a positive integer."},
        {"3", "-1", "TEST_SHARD_INDEX is `-1`, should be a number."},
        {"3", "3", "TEST_SHARD_INDEX is `3`, should be less than TEST_TOTAL_SHARDS (3)."},
        {"2", "18446744073709551616",
         "TEST_SHARD_INDEX is `18446744073709551616`, should be a number."},
        // Not UTF-8 is not the same as unset: the value shows with its bad bytes replaced.
        {"\xff", "\xfe", "TEST_TOTAL_SHARDS is `\uFFFD`, should be a positive integer."},
        {"\xff", nullptr,
         "TEST_TOTAL_SHARDS is `\uFFFD` but TEST_SHARD_INDEX is not set; set both or neither."},
    };
    // In this style the child process starts the test program again and runs this test from the
    // beginning, including SetUp. GoogleTest puts the flag back after the test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.message);
        // The variables are set inside the statement, so they change only in the child. The
        // parent's stay cleared, and no case affects the next.
        EXPECT_EXIT(
            {
                if (c.total != nullptr) set(total_shards_variable, c.total);
                if (c.index != nullptr) set(shard_index_variable, c.index);
                (void)read_shard_setting();
            },
            ::testing::ExitedWithCode(101),
            ::testing::AllOf(
                ::testing::HasSubstr("thread 'main' failed at harness/cli/settings.cpp:"),
                ::testing::HasSubstr(std::string(":\n") + c.message + "\n")));
    }
}

TEST_F(ShardSetting, StatusFileIsCreatedOrTouchedWithoutLosingItsContents) {
    const std::string fresh = file("fresh");
    set(shard_status_file_variable, fresh.c_str());
    // The status file alone says the protocol is understood; it asks for no sharding.
    EXPECT_FALSE(read_shard_setting().has_value());
    // stat returning 0 shows that the file now exists, although the test itself never created it.
    struct stat created {};
    ASSERT_EQ(::stat(fresh.c_str(), &created), 0);
    EXPECT_EQ(created.st_size, 0);

    const std::string old = file("old");
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the times are set back. A later write would change the modification time and spoil the
    // check.
    std::ofstream(old) << "kept";
    // The two entries are the access and modification times, both one second after the epoch.
    // Touching the file moves the modification time to the present, so a value above 1 proves that
    // it happened.
    const timespec long_ago[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), long_ago, 0), 0);
    set(shard_status_file_variable, old.c_str());
    set(total_shards_variable, "2");
    set(shard_index_variable, "1");
    EXPECT_TRUE(read_shard_setting().has_value());
    struct stat touched {};
    ASSERT_EQ(::stat(old.c_str(), &touched), 0);
    EXPECT_GT(touched.st_mtim.tv_sec, 1);
    // The four bytes of "kept" must still be there. Opening the file with truncation would leave a
    // size of 0.
    EXPECT_EQ(touched.st_size, 4);
}

TEST_F(ShardSetting, StatusFileThatCannotBeTouchedStopsTheHarness) {
    // A fixed path, since the death test runs in a fresh process with a temporary directory of
    // its own.
    set(shard_status_file_variable, "/dev/null/status");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // /dev/null is a device, so a path below it fails with "not a directory", error 20 on Linux.
    // Neither sharding variable is set, so the status file is handled even when no sharding is
    // requested.
    EXPECT_EXIT((void)read_shard_setting(), ::testing::ExitedWithCode(101),
                ::testing::HasSubstr("TEST_SHARD_STATUS_FILE is `/dev/null/status`, which cannot "
                                     "be touched: os error 20 (not a directory)"));
}

}  // namespace
}  // namespace harness
