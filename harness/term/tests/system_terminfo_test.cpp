// The descriptions installed on this machine, read by the harness and by the system's own
// terminal library (through Python, as an independent reference), must give the same bytes for
// every colour and for the reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "harness/term/colour_terminal.hpp"
#include "harness/term/testing/captured_terminal.hpp"
#include "tests/support/files.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

namespace fs = std::filesystem;
using testing::CapturedTerminal;

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

std::string show(CapturedTerminal& captured, const IoOr<bool>& result) {
    if (const auto* error = std::get_if<IoError>(&result)) return "!" + error->message;
    const std::string bytes = captured.take();
    return std::get<bool>(result) ? hex(bytes) : "-";
}

// The same line the reference script prints, from this harness's reader and expander.
std::string harness_line(const std::string& name, const fs::path& file) {
    auto read = read_terminal_description_file(file.string());
    if (auto* error = std::get_if<DescriptionError>(&read))
        return name + "\trejected: " + error->reason;
    CapturedTerminal captured(std::move(std::get<TerminalDescription>(read)));
    ColourTerminal& terminal = captured.terminal();
    std::string line = name + "\t" + std::to_string(terminal.colour_count()) + "\t";
    for (std::uint32_t colour = 0; colour < 16; ++colour) {
        if (colour > 0) line += ",";
        line += show(captured, terminal.set_foreground(colour));
    }
    return line + "\t" + show(captured, terminal.reset_attributes());
}

std::string python() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Entries of a database directory: name -> file, the character-named directory first.
std::map<std::string, fs::path> entries(const fs::path& database) {
    std::map<std::string, fs::path> found;
    std::error_code error;
    for (const auto& sub : fs::directory_iterator(database, error)) {
        if (!sub.is_directory()) continue;
        for (const auto& entry : fs::directory_iterator(sub.path(), error)) {
            if (!entry.is_regular_file()) continue;  // follows links; dangling ones are skipped
            const auto name = entry.path().filename().string();
            const bool character_named = sub.path().filename().string() == name.substr(0, 1);
            if (!found.contains(name) || character_named) found[name] = entry.path();
        }
    }
    return found;
}

// Whether the file cancels (marks with the value -2) "colors" or one of the strings consulted.
// The library treats a cancelled capability as absent; this harness's reading stores the number
// 65534 and an empty string, so the two cannot agree on such a description.
bool cancels_a_consulted_capability(const std::string& bytes) {
    const auto u16 = [&bytes](std::size_t at) -> std::uint32_t {
        if (at + 1 >= bytes.size()) return 0;
        return static_cast<unsigned char>(bytes[at]) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8);
    };
    const bool wide = u16(0) == 01036;
    const auto field = [&](std::size_t index) -> std::size_t {
        const auto value = static_cast<std::int16_t>(u16(2 + 2 * index));
        return value < 0 ? 0 : static_cast<std::size_t>(value);
    };
    const std::size_t names = field(0);
    const std::size_t flags = field(1);
    const std::size_t numbers = field(2);
    const std::size_t strings = field(3);
    std::size_t at = 12 + names + flags;
    at += at % 2;
    const std::size_t width = wide ? 4 : 2;
    if (numbers > 13) {
        const std::uint32_t low = u16(at + 13 * width);
        const std::uint32_t high = wide ? u16(at + 13 * width + 2) : 0xFFFF;
        if (low == 0xFFFE && high == 0xFFFF) return true;
    }
    at += numbers * width;
    const std::initializer_list<std::size_t> consulted = {39, 131, 297, 359, 360};
    return std::any_of(consulted.begin(), consulted.end(), [&](std::size_t index) {
        return index < strings && u16(at + 2 * index) == 0xFFFE;
    });
}

TEST(SystemDescriptions, AgreeWithTheSystemTerminalLibrary) {
    const auto script = fs::path(KYN_SOURCE_DIR) / "harness/term/tests/ncurses_reference.py";
    if (test_support::run_command(python() +
                                  " -c 'import ctypes.util, sys; "
                                  "sys.exit(0 if ctypes.util.find_library(\"tinfo\") else 1)'")
            .status != 0) {
        GTEST_SKIP() << "python3 with the system terminal library is not available";
    }
    std::size_t compared = 0;
    std::size_t coloured = 0;
    std::size_t unloadable = 0;
    std::vector<std::string> mismatches;
    std::vector<std::string> cancelled;
    std::vector<std::string> empty_stack;
    for (const char* database : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
        const auto names = entries(database);
        if (names.empty()) continue;
        test_support::TempDir dir;
        std::string list;
        for (const auto& [name, file] : names) list += name + "\n";
        const auto list_file = dir.write("names", list);
        const auto [status, output] =
            test_support::run_command("env -u TERMINFO_DIRS HOME=/nonexistent TERMINFO=" +
                                      test_support::shell_quote(database) + " " + python() + " " +
                                      test_support::shell_quote(script.string()) + " < " +
                                      test_support::shell_quote(list_file.string()));
        ASSERT_EQ(status, 0) << database;

        std::istringstream lines(output);
        std::string expected;
        std::size_t lines_read = 0;
        while (std::getline(lines, expected)) {
            ++lines_read;
            const std::string name = expected.substr(0, expected.find('\t'));
            if (expected == name + "\tunloadable") {  // hardcopy and generic entries
                ++unloadable;
                continue;
            }
            const auto file = names.find(name);
            ASSERT_NE(file, names.end()) << name;
            const std::string actual = harness_line(name, file->second);
            ++compared;
            if (expected.find("\t0\t") == std::string::npos) ++coloured;
            if (actual == expected) continue;
            if (cancels_a_consulted_capability(test_support::read_file(file->second))) {
                cancelled.push_back(name);
            } else if (actual.ends_with("!stack is empty") &&
                       actual.substr(0, actual.rfind('\t')) ==
                           expected.substr(0, expected.rfind('\t'))) {
                // The library pops 0 from an empty stack; here that is an expansion error (a
                // reset string with a stray "%!" in it, for one).
                empty_stack.push_back(name);
            } else {
                mismatches.push_back(file->second.string() + "\n  library: " + expected +
                                     "\n  harness: " + actual);
            }
        }
        EXPECT_EQ(lines_read, names.size()) << database;
    }
    std::string shown;
    for (std::size_t i = 0; i < mismatches.size() && i < 20; ++i) shown += mismatches[i] + "\n";
    EXPECT_TRUE(mismatches.empty())
        << mismatches.size() << " of " << compared << " descriptions differ:\n"
        << shown;
    // The machine has at least the base set of descriptions, several with colour.
    EXPECT_GT(compared, 20U);
    EXPECT_GT(coloured, 5U);
    std::cout << "compared " << compared << " descriptions (" << coloured << " with colour), "
              << unloadable
              << " not loadable by the reference; differing by rule: " << cancelled.size()
              << " with cancelled capabilities, " << empty_stack.size()
              << " popping an empty stack in the reset:";
    for (const auto& name : empty_stack) std::cout << " " << name;
    std::cout << "\n";
}

}  // namespace
}  // namespace harness
