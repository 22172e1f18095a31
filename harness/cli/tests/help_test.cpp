#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/cli/option_table.hpp"
#include "harness/cli/options.hpp"
#include "harness/cli/tests/cli_test_support.hpp"
#include "tests/support/fd_capture.hpp"

namespace harness {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The golden file holds the help for the program name "hardware_e2e"; regenerate it with
// `hardware_e2e --help > harness/cli/tests/help.golden` after a deliberate change.
TEST(HelpText, MatchesTheApprovedText) {
    const std::string golden = read_file(KYN_SOURCE_DIR "/harness/cli/tests/help.golden");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(help_text("hardware_e2e"), golden);
}

TEST(HelpText, IsWrittenToStandardOutputUnderTheProgramPath) {
    testing::CleanCliEnvironment environment;
    for (const std::string program : {"/opt/kyn/bin/hardware_e2e", "", "with space"}) {
        test_support::FdCapture out(STDOUT_FILENO);
        const auto outcome = parse_command_line({program, "--help"});
        EXPECT_TRUE(std::holds_alternative<HelpShown>(outcome));
        const std::string text = out.finish();
        EXPECT_EQ(text, help_text(program));
        EXPECT_EQ(text.rfind("Usage: " + program + " [OPTIONS] [FILTERS...]\n\nOptions:\n", 0), 0u);
    }
    EXPECT_EQ(help_text("...").rfind("Usage: ... [OPTIONS] [FILTERS...]\n", 0), 0u);
}

// Each listed option has its head, then its description wrapped at 54 columns from column 24,
// losing no word; --nocapture is accepted but not listed.
TEST(HelpText, ListsEveryOptionWithItsWrappedDescription) {
    const auto lines = lines_of(help_text("p"));
    std::size_t at = 3;  // after "Usage", "" and "Options:"
    ASSERT_EQ(lines[2], "Options:");
    const std::string indent(24, ' ');
    for (const auto& option : option_table()) {
        if (!option.listed) continue;
        std::string head = option.letter != '\0' ? std::string("    -") + option.letter +
                                                       (option.word.empty() ? " " : ", ")
                                                 : std::string(8, ' ');
        if (!option.word.empty()) head += "--" + std::string(option.word) + " ";
        if (option.takes_value()) head += option.value_hint;
        SCOPED_TRACE(head);
        ASSERT_LT(at, lines.size());
        std::vector<std::string> rows;
        if (head.size() < 24) {
            ASSERT_EQ(lines[at].substr(0, 24), head + std::string(24 - head.size(), ' '));
            rows.push_back(lines[at].substr(24));
        } else {
            ASSERT_EQ(lines[at], head);  // a long head ends its line, trailing space kept
        }
        ++at;
        while (at < lines.size() && lines[at].starts_with(indent))
            rows.push_back(lines[at++].substr(24));
        for (const auto& row : rows) {
            const auto words = words_of(row);
            std::string joined;
            for (const auto& word : words) joined += (joined.empty() ? "" : " ") + word;
            EXPECT_EQ(row, joined) << "one space between words, none around them";
            EXPECT_TRUE(row.size() <= 54 || words.size() == 1) << row;
        }
        // Each description line starts a row of its own and fills its rows greedily: the
        // first word of a following row of the same line would not have fitted.
        std::size_t next_row = 0;
        std::istringstream description{std::string(option.help_text)};
        for (std::string line; std::getline(description, line);) {
            const auto wanted = words_of(line);
            std::vector<std::string> got;
            const std::size_t first_row = next_row;
            while (got.size() < wanted.size() && next_row < rows.size()) {
                if (next_row > first_row) {
                    EXPECT_GT(rows[next_row - 1].size() + 1 + words_of(rows[next_row])[0].size(),
                              54u)
                        << rows[next_row - 1];
                }
                const auto words = words_of(rows[next_row++]);
                got.insert(got.end(), words.begin(), words.end());
            }
            EXPECT_EQ(got, wanted) << line;
        }
        EXPECT_EQ(next_row, rows.size());
    }
    EXPECT_EQ(lines[at], "");
    EXPECT_EQ(lines[at + 1], "");
    EXPECT_EQ(lines[at + 2].rfind("The FILTER string", 0), 0u);
    EXPECT_EQ(help_text("p").find("--nocapture"), std::string::npos);
}

TEST(HelpText, EndsWithFourTestAttributeEntries) {
    const std::string text = help_text("p");
    const std::string marker = "\nTest Attributes:\n\n";
    const auto start = text.find(marker);
    ASSERT_NE(start, std::string::npos);
    const auto lines = lines_of(text.substr(start + marker.size()));
    std::size_t entries = 0;
    std::size_t text_column = 0;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.starts_with("    ")) << line;
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_NE(line.back(), ' ') << line;
        if (line[4] != ' ') {
            ++entries;
            text_column = line.find(" - ") + 3;
            ASSERT_NE(text_column, std::string::npos + 3) << line;
        } else {
            // Continuation lines start under the entry's text.
            EXPECT_EQ(line.find_first_not_of(' '), text_column) << line;
        }
    }
    EXPECT_EQ(entries, 4u);
    EXPECT_TRUE(text.ends_with(".\n"));
    for (const char* mention :
         {"KT(name)", "`TestCase`", "`PlainTest`", "`Benchmark`", "ExpectedFailure::any_failure()",
          "ExpectedFailure::containing(\"text\")", "`ignored`", "`ignore_reason`", "--ignored",
          "--include-ignored"})
        EXPECT_NE(text.find(mention, start), std::string::npos) << mention;
}

}  // namespace
}  // namespace harness
