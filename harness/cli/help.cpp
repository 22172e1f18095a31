/*
 * Builds the whole help message as one string from the option table, so a listed option added
 * there appears without a change here. help_text walks the table, has option_entry lay out a head
 * and a description for each row, then appends fixed paragraphs and the test attributes. Both
 * kinds of entry go through wrap_description, which expects its caller to have placed the first
 * row and indents only the later ones. Widths count bytes, not display columns.
 */
#include <string>
#include <string_view>
#include <vector>

#include "harness/cli/option_table.hpp"
#include "harness/cli/options.hpp"

namespace harness {
namespace {

// Descriptions start after 24 bytes and take at most 54, so a row ends by column 78 unless a
// single word is longer.
constexpr std::size_t description_column = 24;
constexpr std::size_t description_width = 54;

// Ends with the attribute heading and a blank line, so the attribute entries must be appended
// straight after it.
constexpr std::string_view closing_paragraphs =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

struct Attribute {
    std::string_view label;
    std::string_view text;
};

// How this harness's test sources declare each kind of test.
constexpr Attribute test_attributes[] = {
    {"`KT(name)`",
     "Declares a test function. Its row in the `TestCase` table, with a `PlainTest` body, "
     "registers it as a test to run."},
    {"`Benchmark` body",
     "A row whose `body` is a `Benchmark` registers a benchmark: its function takes a "
     "`Bencher&`, is measured with --bench, and otherwise runs once as a test."},
    {"`expected_failure`",
     "`ExpectedFailure::any_failure()` makes the test pass only when its body fails; "
     "`ExpectedFailure::containing(\"text\")` also requires the failure message to contain "
     "the text."},
    {"`ignored`",
     "A row with `ignored` set is not run unless --ignored or --include-ignored is given; its "
     "`ignore_reason` may say why."},
};
// Labels must not be longer than this, because attribute_entry resizes to it and would cut them.
// The longest now, expected_failure with its backquotes, has 18 bytes.
constexpr std::size_t attribute_label_width = 20;

// A fixed ASCII set, which needs no locale and accepts negative char values, as std::isspace does
// not.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Greedy word wrap of one line: rows of at most `width` bytes, a longer word alone on its row.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
    std::vector<std::string> rows;
    std::string row;
    std::size_t i = 0;
    while (i < line.size()) {
        if (is_space(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !is_space(line[end])) ++end;
        const std::string_view word = line.substr(i, end - i);
        i = end;
        // The 1 is the joining space, and a row of exactly the given width still fits. An empty
        // row takes any word, so an overlong one leaves no blank row before it.
        if (!row.empty() && row.size() + 1 + word.size() > width) {
            rows.push_back(std::move(row));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            row.clear();
        }
        if (!row.empty()) row += ' ';
        row += word;
    }
    if (!row.empty()) rows.push_back(std::move(row));
    return rows;
}

// Each line of the description is wrapped on its own; blank lines yield no row.
std::string wrap_description(std::string_view text, std::size_t width, std::size_t indent) {
    std::string joined;
    std::size_t start = 0;
    // Equality admits the empty line after a trailing newline, which yields no row. The last pass
    // sets start to size + 1, and that ends the loop.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        for (auto& row : wrap_line(text.substr(start, end - start), width)) {
            if (!joined.empty()) joined += '\n' + std::string(indent, ' ');
            joined += row;
        }
        start = end + 1;
    }
    return joined;
}

// What follows the head of an option that takes a value: its choices, else its hint.
std::string value_hint(const OptionSpec& option) {
    if (option.choices.empty()) return std::string(option.value_hint);
    std::string hint;
    for (const OptionChoice& choice : option.choices) {
        if (!hint.empty()) hint += '|';
        hint += choice.value;
    }
    return hint;
}

// The option's own lines, then one line per choice.
std::string description(const OptionSpec& option) {
    std::string text(option.help_text);
    for (const OptionChoice& choice : option.choices) {
        text += '\n';
        text += choice.value;
        text += " = ";
        text += choice.help_text;
    }
    return text;
}

std::string option_entry(const OptionSpec& option) {
    std::string entry = "    ";
    if (option.letter != '\0') {
        entry += '-';
        entry += option.letter;
        entry += option.word.empty() ? " " : ", ";
    } else {
        entry += "    ";  // keeps words aligned under the options that have a letter
    }
    if (!option.word.empty()) {
        entry += "--";
        entry += option.word;
        entry += ' ';
    }
    if (option.takes_value()) entry += value_hint(option);
    // A head of up to 23 bytes is padded, so at least one space follows it: the indented "-Z
    // unstable-options" has 23. From 24 on, as with --include-ignored (26 with its trailing
    // space), the description begins on the next row.
    if (entry.size() < description_column) {
        entry.resize(description_column, ' ');
    } else {
        entry += '\n';
        entry += std::string(description_column, ' ');
    }
    entry += wrap_description(description(option), description_width, description_column);
    return entry;
}

std::string attribute_entry(const Attribute& attribute) {
    std::string entry = "    ";
    entry += attribute.label;
    entry.resize(4 + attribute_label_width, ' ');
    entry += "- ";
    // 4 + 20 + 2 gives column 26, which leaves 54 bytes of an 80-byte row for the text.
    const std::size_t text_column = entry.size();
    entry += wrap_description(attribute.text, 80 - text_column, text_column);
    return entry;
}

}  // namespace

std::string help_text(const std::string& program) {
    std::string text = "Usage: " + program + " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    for (const auto& option : option_table()) {
        // An unlisted option, such as nocapture, is left out here but is still found by the
        // table's lookups.
        if (!option.listed) continue;
        text += option_entry(option);
        text += '\n';
    }
    text += "\n\n";
    text += closing_paragraphs;
    for (const auto& attribute : test_attributes) {
        text += attribute_entry(attribute);
        text += '\n';
    }
    return text;
}

}  // namespace harness
