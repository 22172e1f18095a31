/*
 * Checks which bytes a ColourTerminal writes for given capabilities, and when opening one from an
 * environment succeeds. Most tests build a description in memory, wrap it in a CapturedTerminal
 * and compare what take() returns, which covers only the bytes since the previous call. The
 * opening tests instead write compiled files into a temporary database and go through the real
 * search. Tests that change process variables do so in a child process, so the changes cannot leak
 * into other tests.
 */
#include "harness/term/colour_terminal.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include "harness/term/testing/captured_terminal.hpp"
#include "harness/term/testing/compiled_descriptions.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

using testing::CapturedTerminal;

// An empty `colors` leaves the number out of the description, which is a different case from a
// count of 0.
TerminalDescription described(std::optional<std::uint32_t> colors,
                              std::map<std::string, std::string, std::less<>> strings) {
    TerminalDescription description;
    description.names = {"test"};
    if (colors) description.numbers["colors"] = *colors;
    description.strings = std::move(strings);
    return description;
}

// Below 8 this writes "3" and the number, otherwise "9" and the number less 8. So 1 gives ESC[31m,
// 9 gives ESC[91m, and 255 gives ESC[9247m.
const std::string setaf = "\x1b[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m";  // 16-colour form
const std::string setab = "\x1b[4%p1%dm";

// Folds the three outcomes into one string, so that a single comparison covers them and a failed
// test prints the error. The error is tested first because std::get<bool> would throw on it.
std::string show(const IoOr<bool>& result) {
    if (const auto* error = std::get_if<IoError>(&result)) return "error " + error->describe();
    return std::get<bool>(result) ? "true" : "false";
}

// The count is usable only when "colors", "setaf" and "setab" are all present; lacking one of them
// gives 0, not an error.
TEST(ColourTerminal, ColourCountNeedsBothColourStrings) {
    EXPECT_EQ(ColourTerminal(described(256, {{"setaf", setaf}, {"setab", setab}})).colour_count(),
              256U);
    EXPECT_EQ(ColourTerminal(described(256, {{"setaf", setaf}})).colour_count(), 0U);
    EXPECT_EQ(ColourTerminal(described(256, {{"setab", setab}})).colour_count(), 0U);
    EXPECT_EQ(ColourTerminal(described(std::nullopt, {{"setaf", setaf}, {"setab", setab}}))
                  .colour_count(),
              0U);
    EXPECT_EQ(ColourTerminal(fallback_description()).colour_count(), 8U);
}

// A colour below the count is used as it is. One from 8 to 15 that is out of range is lowered by 8
// and checked again: on 2 colours, 9 becomes 1 and is written. The case of 256 on 256 colours pins
// the upper limit of that rule, since lowering it to 248 would bring it into range, yet nothing
// may be written.
TEST(ColourTerminal, SetForegroundFallsBackFromBrightColours) {
    struct Case {
        std::optional<std::uint32_t> colors;
        bool has_setab;
        std::uint32_t colour;
        std::string written;  // empty: nothing written, false returned
    };
    const std::vector<Case> cases = {
        {8, true, 1, "\x1b[31m"},
        {8, true, 7, "\x1b[37m"},
        {8, true, 9, "\x1b[31m"},  // bright red on 8 colours is red
        {8, true, 15, "\x1b[37m"},
        {8, true, 16, ""},
        {16, true, 9, "\x1b[91m"},
        {256, true, 9, "\x1b[91m"},
        {256, true, 15, "\x1b[97m"},
        {256, true, 255,
         "\x1b[9247m"},  // this setaf only knows 16 colours; the number is passed as is
        {256, true, 256, ""},
        {4, true, 3, "\x1b[33m"},
        {4, true, 4, ""},
        {4, true, 12, ""},  // 12 - 8 = 4 is still out of range
        {2, true, 9, "\x1b[31m"},
        {0, true, 0, ""},
        {8, false, 1, ""},  // setaf without setab: no colours at all
        {std::nullopt, true, 1, ""},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> strings{{"setaf", setaf}};
        if (c.has_setab) strings["setab"] = setab;
        CapturedTerminal captured(described(c.colors, strings));
        const auto result = captured.terminal().set_foreground(c.colour);
        const std::string label = "colors " + (c.colors ? std::to_string(*c.colors) : "none") +
                                  " colour " + std::to_string(c.colour);
        // The result and the bytes are checked separately: a refused colour must return false, not
        // an error, and also leave the output empty.
        EXPECT_EQ(show(result), c.written.empty() ? "false" : "true") << label;
        EXPECT_EQ(captured.take(), c.written) << label;
    }
}

// The order of preference is sgr0, sgr, op. In the first case each string would write something
// different, so the bytes show which was taken. The second shows that sgr is expanded with a zero
// first parameter, as any other value would add ";7". `wrote` tells an empty sgr0 from no reset
// string at all, since neither writes a byte.
TEST(ColourTerminal, ResetTakesTheFirstResetStringPresent) {
    struct Case {
        std::map<std::string, std::string, std::less<>> strings;
        std::string written;
        bool wrote;
    };
    const std::vector<Case> cases = {
        {{{"sgr0", "\x1b[0m"}, {"sgr", "\x1b[%p1%dX"}, {"op", "\x1b[39m"}}, "\x1b[0m", true},
        {{{"sgr", "\x1b[0%?%p1%t;7%;m"}, {"op", "\x1b[39m"}}, "\x1b[0m", true},
        {{{"op", "\x1b[39;49m"}}, "\x1b[39;49m", true},
        {{{"sgr0", ""}, {"op", "\x1b[39m"}}, "", true},  // present but empty still counts
        {{{"bold", "\x1b[1m"}}, "", false},
    };
    for (const auto& c : cases) {
        CapturedTerminal captured(described(8, c.strings));
        EXPECT_EQ(show(captured.terminal().reset_attributes()), c.wrote ? "true" : "false")
            << c.written;
        EXPECT_EQ(captured.take(), c.written);
    }
}

// In this setaf, %d uses up the only value on the stack, so %+ fails after ESC[32 has already been
// produced. The empty output shows that a sequence is expanded in full before any of it is
// written. The sgr0 fails at once, because %l has no string to measure.
TEST(ColourTerminal, ExpansionErrorsAreInvalidDataAndWriteNothing) {
    CapturedTerminal captured(
        described(8, {{"setaf", "\x1b[3%p1%d%+m"}, {"setab", setab}, {"sgr0", "%l"}}));
    const auto set = captured.terminal().set_foreground(2);
    ASSERT_TRUE(std::holds_alternative<IoError>(set));
    EXPECT_EQ(std::get<IoError>(set).kind(), "invalid data");
    EXPECT_EQ(std::get<IoError>(set).describe(), "invalid data: stack is empty");
    const auto reset = captured.terminal().reset_attributes();
    ASSERT_TRUE(std::holds_alternative<IoError>(reset));
    EXPECT_EQ(std::get<IoError>(reset).message, "stack is empty");
    EXPECT_EQ(captured.take(), "");
    // write_coloured stops at the first error: the word is not written either.
    EXPECT_EQ(write_coloured(captured.terminal(), "ok", TerminalColour::Green, true),
              IoError::invalid_data("stack is empty"));
    EXPECT_EQ(captured.take(), "");
    // A reset that fails comes after the foreground and the word, which are written.
    CapturedTerminal bad_reset(described(8, {{"setaf", setaf}, {"setab", setab}, {"sgr0", "%l"}}));
    EXPECT_EQ(write_coloured(bad_reset.terminal(), "ok", TerminalColour::Green, true),
              IoError::invalid_data("stack is empty"));
    // Here the foreground is valid, so the failing reset is the only error, and it cannot take
    // back what was already written.
    EXPECT_EQ(bad_reset.take(), "\x1b[32mok");
}

// Descriptor -1 makes each write fail with EBADF, which must come through as that system error and
// not as invalid data. flush() still reports success.
TEST(ColourTerminal, WriteErrorsComeBackUnchanged) {
    ColourTerminal closed(fallback_description(), -1);
    EXPECT_EQ(closed.write("x"), IoError{EBADF});
    EXPECT_EQ(show(closed.set_foreground(1)), "error " + IoError{EBADF}.describe());
    EXPECT_EQ(show(closed.reset_attributes()), "error " + IoError{EBADF}.describe());
    EXPECT_EQ(closed.flush(), std::nullopt);
}

TEST(ColourTerminal, ColouredWordsThroughTheFallback) {
    CapturedTerminal captured(fallback_description());
    ASSERT_EQ(show(captured.terminal().set_foreground(2)), "true");
    // The bytes are spelled out in hex to fix the exact encoding of ESC[32m, independently of the
    // escapes used elsewhere.
    EXPECT_EQ(captured.take(), "\x1b\x5b\x33\x32\x6d");
    // The fallback has 8 colours, so bright red comes out as plain red, 31.
    EXPECT_EQ(write_coloured(captured.terminal(), "ok", TerminalColour::BrightRed, true),
              std::nullopt);
    EXPECT_EQ(captured.take(), "\x1b[31mok\x1b[0m");
    // With the last argument false the word is written bare, without even a reset.
    EXPECT_EQ(write_coloured(captured.terminal(), "FAILED", TerminalColour::Red, false),
              std::nullopt);
    EXPECT_EQ(captured.take(), "FAILED");
    // Without a usable colour count the reset is still issued.
    CapturedTerminal no_setab(described(8, {{"setaf", setaf}, {"sgr0", "\x1b[m"}}));
    // The missing setab makes the colour count 0, so the foreground is skipped without an error
    // and the word and the reset still follow.
    EXPECT_EQ(write_coloured(no_setab.terminal(), "ignored", TerminalColour::Yellow, true),
              std::nullopt);
    EXPECT_EQ(no_setab.take(), "ignored\x1b[m");
}

// A string that expands to about 200 MB (3000 codes, each padding a number to 65535 bytes).
std::string huge_padding() {
    std::string padded;
    // Each code pushes its parameter and pops it again, so the stack stays level however many are
    // repeated. The unexpanded text is only 3000 times 10 bytes, 30000 in all. That fits the
    // signed 16-bit table size and the 64 KiB file limit, but two such strings in one description
    // would overflow the table size.
    for (int i = 0; i < 3000; ++i) padded += "%p1%65535d";
    return padded;
}

// A description whose sequences expand past the bound is unusable as a whole: opening the
// terminal finds none, so the run has no colour at all, rather than some words coloured and
// others not (only cyan is huge in one case, only the reset in another). Asked for directly,
// such a sequence is an invalid-data error and nothing is written.
TEST(ColourTerminal, SequencesPastTheBoundMakeTheDescriptionUnusable) {
    const std::string huge = huge_padding();
    struct Case {
        const char* what;
        std::map<std::string, std::string, std::less<>> strings;
        bool usable;
    };
    // Only sequences that can really be used decide the outcome. On 8 colours, bright cyan (14) is
    // lowered to 6 and never reaches the branch for 14, op is ignored when sgr0 is present, and
    // setaf is ignored without setab.
    const std::vector<Case> cases = {
        {"sane", {{"setaf", setaf}, {"setab", setab}, {"sgr0", "\x1b[m"}}, true},
        {"every foreground huge",
         {{"setaf", "\x1b[3%p1%dm" + huge}, {"setab", setab}, {"sgr0", "\x1b[m"}},
         false},
        {"only cyan huge",
         {{"setaf", "%?%p1%{6}%=%t" + huge + "%;\x1b[3%p1%dm"},
          {"setab", setab},
          {"sgr0", "\x1b[m"}},
         false},
        {"only bright cyan huge, but 8 colours make it cyan",
         {{"setaf", "%?%p1%{14}%=%t" + huge + "%;\x1b[3%p1%dm"},
          {"setab", setab},
          {"sgr0", "\x1b[m"}},
         true},
        {"the reset huge", {{"setaf", setaf}, {"setab", setab}, {"sgr0", "%{0}" + huge}}, false},
        {"a huge reset that is not the one used",
         {{"setaf", setaf}, {"setab", setab}, {"sgr0", "\x1b[m"}, {"op", "%{0}" + huge}},
         true},
        {"a huge foreground without setab is never used",
         {{"setaf", "\x1b[3%p1%dm" + huge}, {"sgr0", "\x1b[m"}},
         true},
    };
    for (const auto& c : cases) {
        test_support::TempDir dir;
        testing::DescriptionBytes bytes;
        bytes.names = "kyn-bounded";
        // Compiled files store capabilities by position, not by name: 13 is "colors". The
        // positions skipped on the way are filled with the "absent" mark.
        bytes.number(13, 8);
        for (const auto& [name, value] : c.strings) {
            // The last position, 297, is "op". Any name not listed here would be stored as "op"
            // too, so a case that uses another capability needs its own branch.
            const std::size_t index = name == "setaf"   ? 359
                                      : name == "setab" ? 360
                                      : name == "sgr0"  ? 39
                                                        : 297;
            bytes.string(index, value);
        }
        // The search looks in a subdirectory named after the first character of TERM, hence "k".
        dir.write("db/k/kyn-bounded", bytes.bytes());
        TerminfoEnvironment env;
        env.term = "kyn-bounded";
        env.terminfo = (dir.path() / "db").string();
        // Setting this to a directory that does not exist keeps the home and system databases out
        // of the search. MSYSCON stays unset, so a file that failed to load would not be hidden by
        // the built-in fallback.
        env.terminfo_dirs = (dir.path() / "none").string();
        EXPECT_EQ(open_colour_terminal(env) != nullptr, c.usable) << c.what;
    }

    // Built directly from a description, this terminal exists despite its huge setaf, so the
    // refusal has to come from set_foreground itself.
    CapturedTerminal captured(described(8, {{"setaf", "\x1b[3%p1%dm" + huge}, {"setab", setab}}));
    EXPECT_FALSE(captured.terminal().sequences_fit());
    EXPECT_EQ(show(captured.terminal().set_foreground(1)),
              "error invalid data: expansion longer than 4096 bytes");
    EXPECT_EQ(captured.take(), "");
}

// The process's own environment reaches the search, the account database included.
TEST(OpenColourTerminal, ReadsTheProcessEnvironment) {
    test_support::TempDir dir;
    testing::DescriptionBytes bytes;
    bytes.names = "kyn-env-term";
    bytes.number(13, 8)
        .string(39, "\x1b[m")
        .string(359, "\x1b[3%p1%dm")
        .string(360, "\x1b[4%p1%dm");
    dir.write("db/k/kyn-env-term", bytes.bytes());
    const std::string database = (dir.path() / "db").string();

    // The child's exit code names the step that failed: 1 for no terminal, 2 for another
    // description, 3 for a wrong colour count.
    EXPECT_EQ(test_support::exit_code_in_child([&] {
                  ::setenv("TERM", "kyn-env-term", 1);
                  ::setenv("TERMINFO", database.c_str(), 1);
                  const auto terminal = open_colour_terminal();
                  if (!terminal) return 1;
                  if (terminal->description().names.at(0) != "kyn-env-term") return 2;
                  return terminal->colour_count() == 8 ? 0 : 3;
              }),
              0);
    // An unset TERM gives no terminal even on the console that has a fallback.
    EXPECT_EQ(test_support::exit_code_in_child([&] {
                  ::unsetenv("TERM");
                  ::setenv("MSYSCON", "mintty.exe", 1);
                  return open_colour_terminal() ? 1 : 0;
              }),
              0);
    // A TERM that is set but has no file does reach the fallback, recognised by its name "cygwin".
    EXPECT_EQ(test_support::exit_code_in_child([&] {
                  ::setenv("TERM", "kyn-no-such-terminal", 1);
                  ::setenv("MSYSCON", "mintty.exe", 1);
                  const auto terminal = open_colour_terminal();
                  return terminal && terminal->description().names.at(0) == "cygwin" ? 0 : 1;
              }),
              0);
    EXPECT_EQ(test_support::exit_code_in_child([&] {
                  ::unsetenv("HOME");
                  const auto env = TerminfoEnvironment::from_process();
                  // The expected value comes from a separate account lookup. A user without an
                  // entry, as can happen in a container, must leave account_home empty.
                  const passwd* entry = ::getpwuid(::getuid());
                  if (entry == nullptr) return env.account_home ? 1 : 0;
                  return env.account_home == std::string(entry->pw_dir) ? 0 : 1;
              }),
              0);
    // With HOME set, account_home must stay empty, which shows that the account database was not
    // consulted.
    EXPECT_EQ(test_support::exit_code_in_child([&] {
                  ::setenv("HOME", "/somewhere", 1);
                  const auto env = TerminfoEnvironment::from_process();
                  return env.home == "/somewhere" && !env.account_home ? 0 : 1;
              }),
              0);
}

}  // namespace
}  // namespace harness
