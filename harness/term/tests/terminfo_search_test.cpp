/*
 * Compiled descriptions are laid out under a temporary root, and a table of environments checks
 * two results for each case: the path that the search settles on and the description that the load
 * returns. The two can differ, since a path may be found and still yield nothing, and the built-in
 * description may be loaded with no path at all. The remaining tests need no such tree: one puts a
 * FIFO in the search's way, one compares the directory list as a plain value, and one checks the
 * contents of the built-in description.
 */
#include "harness/term/terminfo_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "harness/term/colour_terminal.hpp"
#include "harness/term/testing/compiled_descriptions.hpp"
#include "harness/term/testing/finishes_unaided.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

using test_support::TempDir;
using testing::DescriptionBytes;

// A whole file system of description databases under a temporary root. Each description's only
// name tells where it lies, so a case can check which file the search settled on.
class TerminfoSearch : public ::testing::Test {
protected:
    // The tag names the directory that holds the copy, so an entry stored in several places shows
    // which one won. Adding or removing a copy can change what a case proves: "etconly", for
    // example, must stay absent from usr/share/terminfo and home/u.
    void SetUp() override {
        put("etc/terminfo/x/xorder", "etc");
        put("lib/terminfo/x/xorder", "lib");
        put("usr/share/terminfo/x/xorder", "usr");
        put("boot/system/data/terminfo/x/xorder", "boot");
        put("lib/terminfo/x/xlib", "lib");
        put("usr/share/terminfo/x/xlib", "usr");
        put("boot/system/data/terminfo/b/bootonly", "boot");
        // 78 is the hexadecimal code of 'x', the other directory name under which an entry
        // starting with x may lie.
        put("etc/terminfo/78/xhex", "etc-hex");
        put("etc/terminfo/x/xboth", "etc-char");
        put("etc/terminfo/78/xboth", "etc-hex");
        // The two name forms sit in different directories here, so this entry tells "directory by
        // directory" apart from "all character names first, then all hexadecimal ones".
        put("lib/terminfo/x/xlater", "lib-char");
        put("etc/terminfo/78/xlater", "etc-hex");
        // A directory stands where the description file would be, with a good copy in a later
        // database that must not be reached.
        std::filesystem::create_directories(root_.path() / "etc/terminfo/x/xdir");
        put("lib/terminfo/x/xdir", "lib");
        root_.write("etc/terminfo/x/xbad", "not a description");
        // The first character takes two bytes in UTF-8, c3 a9, and both form the directory name.
        // The hexadecimal form on the next line uses the code point, U+00E9, and so is e9 rather
        // than c3.
        put("etc/terminfo/\xc3\xa9/\xc3\xa9-term", "etc-e-acute");
        put("lib/terminfo/e9/\xc3\xa9-hex", "lib-e9");
        put("custom/x/xorder", "custom");
        put("t\xff/x/xorder", "raw-bytes");
        put("etc/terminfo/e/etconly", "etc");
        put("dirs2/e/etconly", "dirs2");
        put("dirs2/x/xorder", "dirs2");
        put("home/u/.terminfo/x/xorder", "home");
        put("account/.terminfo/x/xorder", "account");
    }

    // The tag becomes the description's names field, which the load hands back as names.at(0).
    void put(const std::string& relative, const std::string& tag) {
        DescriptionBytes bytes;
        bytes.names = tag;
        root_.write(relative, bytes.bytes());
    }

    // Only the root is filled in, so a case starts with no variable set and nothing leaks in from
    // the process running the tests.
    [[nodiscard]] TerminfoEnvironment environment() const {
        TerminfoEnvironment env;
        env.root = root_.path().string();
        return env;
    }

    TempDir root_;
};

// An empty path with a loaded name means the fallback was used; a path with an empty name means
// the file was found but could not be read as a description.
struct SearchCase {
    const char* what;
    std::function<void(TerminfoEnvironment&)> set;
    std::string path;    // the path found, relative to the root; empty for none
    std::string loaded;  // the name of the description loaded; empty for none
};

TEST_F(TerminfoSearch, FollowsTheVariablesInOrder) {
    using Env = TerminfoEnvironment;
    const std::string mintty = "mintty.exe";
    const std::vector<SearchCase> cases = {
        {"TERM unset: no fallback either", [&](Env& e) { e.msyscon = mintty; }, "", ""},
        {"TERM not UTF-8: no fallback either",
         [&](Env& e) {
             // The byte ff occurs nowhere in valid UTF-8.
             e.term = "xorder\xff";
             e.msyscon = mintty;
         },
         "", ""},
        {"TERM empty: straight to the fallback",
         [&](Env& e) {
             e.term = "";
             e.msyscon = mintty;
         },
         "", "cygwin"},
        {"TERM empty without MSYSCON", [](Env& e) { e.term = ""; }, "", ""},
        {"unknown TERM, MSYSCON mintty",
         [&](Env& e) {
             e.term = "nowhere";
             e.msyscon = mintty;
         },
         "", "cygwin"},
        {"unknown TERM, another MSYSCON",
         [](Env& e) {
             e.term = "nowhere";
             e.msyscon = "cmd.exe";
         },
         "", ""},
        {"defaults: /etc first", [](Env& e) { e.term = "xorder"; }, "/etc/terminfo/x/xorder",
         "etc"},
        {"defaults: /lib before /usr/share", [](Env& e) { e.term = "xlib"; },
         "/lib/terminfo/x/xlib", "lib"},
        {"defaults: the fifth directory last", [](Env& e) { e.term = "bootonly"; },
         "/boot/system/data/terminfo/b/bootonly", "boot"},
        {"TERMINFO first",
         [](Env& e) {
             e.term = "xorder";
             e.terminfo = "/custom";
         },
         "/custom/x/xorder", "custom"},
        {"TERMINFO taken as raw bytes",
         [](Env& e) {
             e.term = "xorder";
             e.terminfo = "/t\xff";
         },
         "/t\xff/x/xorder", "raw-bytes"},
        {"TERMINFO without the entry falls through",
         [](Env& e) {
             e.term = "xlib";
             e.terminfo = "/custom";
         },
         "/lib/terminfo/x/xlib", "lib"},
        {"TERMINFO naming no directory is skipped",
         [](Env& e) {
             e.term = "xorder";
             e.terminfo = "/missing";
         },
         "/etc/terminfo/x/xorder", "etc"},
        {"TERMINFO_DIRS: an empty piece is /usr/share/terminfo, tried first",
         [](Env& e) {
             // The value splits into "" and "/dirs2". Both directories hold xorder, so getting the
             // usr copy proves the order.
             e.term = "xorder";
             e.terminfo_dirs = ":/dirs2";
         },
         "/usr/share/terminfo/x/xorder", "usr"},
        {"TERMINFO_DIRS replaces the default directories",
         [](Env& e) {
             // The entry also exists under /etc/terminfo, which would win if the default
             // directories were still searched ahead of the list.
             e.term = "etconly";
             e.terminfo_dirs = ":/dirs2";
             e.home = "/home/u";
         },
         "/dirs2/e/etconly", "dirs2"},
        {"TERMINFO before TERMINFO_DIRS",
         [](Env& e) {
             e.term = "xorder";
             e.terminfo = "/custom";
             e.terminfo_dirs = "/dirs2";
         },
         "/custom/x/xorder", "custom"},
        {"TERMINFO_DIRS not UTF-8 is ignored",
         [](Env& e) {
             // Ignoring the variable brings the default directories back, hence the /etc copy.
             // TERMINFO with the same stray byte is used as it stands.
             e.term = "etconly";
             e.terminfo_dirs = "/dirs2\xff";
         },
         "/etc/terminfo/e/etconly", "etc"},
        {"HOME's .terminfo before /etc",
         [](Env& e) {
             e.term = "xorder";
             e.home = "/home/u";
         },
         "/home/u/.terminfo/x/xorder", "home"},
        {"HOME set: the account database is not asked",
         [](Env& e) {
             // /nohome does not exist, while the account's home does hold the entry. Falling
             // through to /etc shows that a useless HOME still rules the account's home out.
             e.term = "xorder";
             e.home = "/nohome";
             e.account_home = "/account";
         },
         "/etc/terminfo/x/xorder", "etc"},
        {"HOME unset: the account's home",
         [](Env& e) {
             e.term = "xorder";
             e.account_home = "/account";
         },
         "/account/.terminfo/x/xorder", "account"},
        {"hexadecimal directory name", [](Env& e) { e.term = "xhex"; }, "/etc/terminfo/78/xhex",
         "etc-hex"},
        {"character name first within a directory", [](Env& e) { e.term = "xboth"; },
         "/etc/terminfo/x/xboth", "etc-char"},
        {"an earlier directory wins over the name form", [](Env& e) { e.term = "xlater"; },
         "/etc/terminfo/78/xlater", "etc-hex"},
        {"non-ASCII first character", [](Env& e) { e.term = "\xc3\xa9-term"; },
         "/etc/terminfo/\xc3\xa9/\xc3\xa9-term", "etc-e-acute"},
        {"non-ASCII first character in hexadecimal", [](Env& e) { e.term = "\xc3\xa9-hex"; },
         "/lib/terminfo/e9/\xc3\xa9-hex", "lib-e9"},
        {"the first existing path is used even when it is a directory",
         [](Env& e) { e.term = "xdir"; }, "/etc/terminfo/x/xdir", ""},
        {"an unreadable find falls back under mintty",
         [&](Env& e) {
             e.term = "xdir";
             e.msyscon = mintty;
         },
         "/etc/terminfo/x/xdir", "cygwin"},
        {"malformed description", [](Env& e) { e.term = "xbad"; }, "/etc/terminfo/x/xbad", ""},
        {"malformed description under mintty",
         [&](Env& e) {
             e.term = "xbad";
             e.msyscon = mintty;
         },
         "/etc/terminfo/x/xbad", "cygwin"},
        {"TERM holding a slash names no file", [](Env& e) { e.term = "x/../x/xorder"; }, "", ""},
        {"TERM holding a slash under mintty",
         [&](Env& e) {
             // The file exists under the root, yet the name is refused as a path; the fallback
             // still applies, unlike for a TERM that is not UTF-8.
             e.term = "/etc/terminfo/x/xorder";
             e.msyscon = mintty;
         },
         "", "cygwin"},
    };
    for (const auto& c : cases) {
        TerminfoEnvironment env = environment();
        c.set(env);
        const auto path = find_description_path(env);
        // An expected miss is compared with "" and not with root plus "", which would be the
        // root's own path.
        EXPECT_EQ(path.value_or(""), c.path.empty() ? "" : env.root + c.path) << c.what;
        const auto description = load_terminal_description(env);
        EXPECT_EQ(description ? description->names.at(0) : "", c.loaded) << c.what;
    }
}

// A FIFO where the description should be, or a link to one, is found by the search (the first
// existing path wins) but never opened for reading in a way that waits for a writer: the load
// comes back at once with no description, or with the fallback where MSYSCON asks for it.
TEST(TerminfoSearchFifo, EntryThatIsAFifoGivesNoDescriptionWithoutBlocking) {
    // No root is set in this test, so the variables below carry full paths.
    TempDir dir;
    const auto fifo = dir.fifo("db/f/fifo-term");
    std::filesystem::create_directories(dir.path() / "db/l");
    std::filesystem::create_symlink(fifo, dir.path() / "db/l/link-term");
    for (const char* term : {"fifo-term", "link-term"}) {
        for (const bool mintty : {false, true}) {
            TerminfoEnvironment env;
            env.term = term;
            env.terminfo = (dir.path() / "db").string();
            // Setting this replaces the default directories, which without a root would be those
            // of the machine running the test.
            env.terminfo_dirs = (dir.path() / "empty").string();
            if (mintty) env.msyscon = "mintty.exe";
            // The lambda returns the text "none" for a missing description, so an empty optional
            // is left to mean that the load did not finish by itself.
            const auto loaded = testing::finishes_unaided<std::string>(fifo, [&env] {
                const auto description = load_terminal_description(env);
                return description ? description->names.at(0) : std::string("none");
            });
            // This must stop the test on failure: the next line dereferences the result, and the
            // terminal opened after it would go through the same load.
            ASSERT_TRUE(loaded.has_value()) << term << ": the load waited for a writer";
            EXPECT_EQ(*loaded, mintty ? "cygwin" : "none") << term;
            EXPECT_EQ(open_colour_terminal(env) != nullptr, mintty) << term;
        }
    }
}

// One environment is changed step by step, so each expectation depends on the assignments before
// it.
TEST(TerminfoDirectories, ListInSearchOrder) {
    TerminfoEnvironment env;
    // An empty HOME is not an unset one: it still contributes an entry, the relative path
    // ".terminfo".
    env.home = "";
    EXPECT_EQ(terminfo_directories(env),
              (std::vector<std::string>{".terminfo", "/etc/terminfo", "/lib/terminfo",
                                        "/usr/share/terminfo", "/boot/system/data/terminfo"}));
    // The trailing slash must not be doubled: "/h/" gives "/h/.terminfo".
    env.home = "/h/";
    env.terminfo = "/ti";
    EXPECT_EQ(terminfo_directories(env),
              (std::vector<std::string>{"/ti", "/h/.terminfo", "/etc/terminfo", "/lib/terminfo",
                                        "/usr/share/terminfo", "/boot/system/data/terminfo"}));
    // With HOME unset and no account home either, the .terminfo entry disappears altogether.
    env.home.reset();
    env.terminfo.reset();
    EXPECT_EQ(terminfo_directories(env),
              (std::vector<std::string>{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                        "/boot/system/data/terminfo"}));
    // The pieces are "a", "", "b" and "". Both empty ones become /usr/share/terminfo, and the
    // duplicate is kept.
    env.terminfo_dirs = "a::b:";
    EXPECT_EQ(terminfo_directories(env),
              (std::vector<std::string>{"a", "/usr/share/terminfo", "b", "/usr/share/terminfo"}));
    // A value that is set but empty counts as one empty piece, so it still replaces the four
    // defaults.
    env.terminfo_dirs = "";
    EXPECT_EQ(terminfo_directories(env), (std::vector<std::string>{"/usr/share/terminfo"}));
}

TEST(FallbackDescription, HoldsEightColoursAndItsSequences) {
    const auto fallback = fallback_description();
    EXPECT_EQ(fallback.names, (std::vector<std::string>{"cygwin"}));
    EXPECT_EQ(fallback.numbers.at("colors"), 8U);
    EXPECT_EQ(fallback.strings.at("sgr0"), "\x1b[0m");
    EXPECT_EQ(fallback.strings.at("bold"), "\x1b[1m");
    // In terminfo's notation %p1 pushes the first parameter and %d prints it as a decimal, so
    // colour 1 gives ESC[31m here and ESC[41m for the background. With eight colours the parameter
    // runs from 0 to 7, which keeps it to one digit.
    EXPECT_EQ(fallback.strings.at("setaf"), "\x1b[3%p1%dm");
    EXPECT_EQ(fallback.strings.at("setab"), "\x1b[4%p1%dm");
}

}  // namespace
}  // namespace harness
