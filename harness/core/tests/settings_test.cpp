#include "harness/core/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/scoped_env.hpp"

namespace harness {
namespace {

constexpr char variable[] = "KYN_SETTINGS_TEST_VALUE";

std::string shown(const std::optional<std::string>& value) {
    return value ? '"' + *value + '"' : "unset";
}

// One value of the variable (none: absent) and what each reader makes of it.
struct SettingCase {
    std::optional<std::string> value;
    bool text;       // environment_text gives the value back; otherwise none
    bool switch_on;  // environment_switch
};

// Every reader, every kind of value: the variable's raw bytes are always there to read, but as
// a setting a value that is not UTF-8 counts as absent, and a switch is on for any text but
// exactly "0".
TEST(Settings, EachReaderOverAbsentEmptyZeroAndNonUtf8Values) {
    const SettingCase cases[] = {
        {std::nullopt, false, false},
        {"", true, true},
        {"0", true, false},
        {"1", true, true},
        {"00", true, true},
        {" 0", true, true},
        {"0 ", true, true},
        {"0\n", true, true},
        {"false", true, true},
        {"off", true, true},
        {"\xc3\xa9", true, true},          // é
        {"\xf0\x9f\x98\x80", true, true},  // four bytes, the largest length
        {"\x1b[0m\x7f", true, true},       // control characters are still text
        {"\xff", false, false},
        {"0\xff", false, false},             // a "0" followed by a stray byte is not "0"
        {"\xc0\xb0", false, false},          // "0" spelt in two bytes (overlong)
        {"\xc3(", false, false},             // a lead byte without its continuation
        {"\xe2\x82", false, false},          // cut short at the end
        {"\xed\xa0\x80", false, false},      // a surrogate
        {"\xf4\x90\x80\x80", false, false},  // past U+10FFFF
        {"\x80", false, false},              // a continuation byte alone
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE("value " + shown(c.value));
        test_support::ScopedEnv environment(variable, c.value);
        EXPECT_EQ(environment_bytes(variable), c.value);
        EXPECT_EQ(environment_text(variable), c.text ? c.value : std::nullopt);
        EXPECT_EQ(environment_switch(variable), c.switch_on);
    }
}

// Each read looks at the environment as it is at that moment, so that a setting changed
// between two reads (as tests do) is seen.
TEST(Settings, EveryReadSeesTheEnvironmentAsItIsNow) {
    test_support::ScopedEnv environment(variable, "1");
    EXPECT_TRUE(environment_switch(variable));
    EXPECT_EQ(environment_text(variable), "1");
    environment.set(variable, "0");
    EXPECT_FALSE(environment_switch(variable));
    EXPECT_EQ(environment_text(variable), "0");
    environment.set(variable, "\xff");
    EXPECT_EQ(environment_text(variable), std::nullopt);
    EXPECT_EQ(environment_bytes(variable), "\xff");
    environment.unset(variable);
    EXPECT_FALSE(environment_switch(variable));
    EXPECT_EQ(environment_bytes(variable), std::nullopt);
}

}  // namespace
}  // namespace harness
