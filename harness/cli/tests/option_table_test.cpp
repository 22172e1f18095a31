#include "harness/cli/option_table.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <variant>
#include <vector>

#include "harness/cli/options.hpp"
#include "harness/cli/testing/clean_environment.hpp"

namespace harness {
namespace {

// Each name leads back to its own row, so no two rows share one (the first would shadow the
// other), and nothing but the exact name finds a row.
TEST(OptionTable, EveryNameFindsItsOwnRowAndNothingElseDoes) {
    const auto table = option_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const OptionSpec& option = table[i];
        const auto id = static_cast<OptionId>(i);
        SCOPED_TRACE(std::string(option.display_name()));
        ASSERT_TRUE(!option.word.empty() || option.letter != '\0');
        if (!option.word.empty()) {
            EXPECT_EQ(find_option_by_word(option.word), id);
            EXPECT_EQ(find_option_by_word(std::string(option.word) + "s"), std::nullopt);
            EXPECT_EQ(find_option_by_word(option.word.substr(0, option.word.size() - 1)),
                      std::nullopt);
            EXPECT_EQ(find_option_by_word("--" + std::string(option.word)), std::nullopt);
        }
        if (option.letter != '\0') {
            EXPECT_EQ(find_option_by_letter(std::string(1, option.letter)), id);
            const auto letter = static_cast<unsigned char>(option.letter);
            const auto other_case = static_cast<char>(std::islower(letter) ? std::toupper(letter)
                                                                           : std::tolower(letter));
            EXPECT_EQ(find_option_by_letter(std::string(1, other_case)), std::nullopt);
        }
    }
    EXPECT_EQ(find_option_by_word(""), std::nullopt);
    EXPECT_EQ(find_option_by_letter(""), std::nullopt);
    EXPECT_EQ(find_option_by_letter(std::string(1, '\0')), std::nullopt);
    EXPECT_EQ(find_option_by_letter("hq"), std::nullopt);
}

// The two spellings of the no-capture switch are rows of their own, one of them left out of the
// help: each is refused when repeated under its own name, and together they are one switch.
TEST(OptionTable, NoCaptureHasTwoSpellingsOfOneSwitch) {
    testing::CleanCliEnvironment environment;
    const std::string help = help_text("prog");
    EXPECT_NE(help.find("--no-capture "), std::string::npos);
    EXPECT_EQ(help.find("--nocapture"), std::string::npos);

    const auto message = [](const std::vector<std::string>& arguments) {
        const auto outcome = parse_command_line(arguments);
        const auto* error = std::get_if<OptionError>(&outcome);
        return error ? error->message : std::string("<accepted>");
    };
    EXPECT_EQ(message({"prog", "--no-capture", "--no-capture"}),
              "Option 'no-capture' given more than once");
    EXPECT_EQ(message({"prog", "--nocapture", "--nocapture"}),
              "Option 'nocapture' given more than once");
    EXPECT_EQ(message({"prog", "--no-capture", "--nocapture"}), "<accepted>");
}

class OptionChoices : public ::testing::Test {
protected:
    // The outcome's error message; "<accepted>" when the command line was accepted.
    static std::string message(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "prog");
        const auto outcome = parse_command_line(arguments);
        if (std::holds_alternative<RunOptions>(outcome)) return "<accepted>";
        const auto* error = std::get_if<OptionError>(&outcome);
        return error ? error->message : "<help shown>";
    }
    // The option with `value` attached, as one argument.
    static std::string spelt(const OptionSpec& option, const std::string& value) {
        if (option.word.empty()) return "-" + std::string(1, option.letter) + value;
        return "--" + std::string(option.word) + "=" + value;
    }

    testing::CleanCliEnvironment environment;
};

// The parser accepts exactly the values the table lists for an option (the help shows the same
// list), gates the experimental ones behind the switch, and names them all when it refuses
// another.
TEST_F(OptionChoices, EachOptionAcceptsExactlyItsChoices) {
    environment.set("KYN_EXPERIMENTAL_BUILD", "1");
    const OptionSpec& unstable = option_spec(OptionId::UnstableOptions);
    const std::string with_switch = spelt(unstable, std::string(unstable.choices[0].value));
    std::size_t options_with_choices = 0;
    for (const OptionSpec& option : option_table()) {
        if (option.choices.empty()) continue;
        ++options_with_choices;
        const bool is_switch = &option == &unstable;
        SCOPED_TRACE(std::string(option.display_name()));
        for (const OptionChoice& choice : option.choices) {
            const std::string value(choice.value);
            SCOPED_TRACE(value);
            if (is_switch) {
                EXPECT_EQ(message({spelt(option, value)}), "<accepted>");
            } else {
                EXPECT_EQ(message({with_switch, spelt(option, value)}), "<accepted>");
                const std::string alone = message({spelt(option, value)});
                if (choice.experimental) {
                    EXPECT_NE(alone.find("\"" + value + "\""), std::string::npos) << alone;
                    EXPECT_NE(alone.find(experimental_gate_clause), std::string::npos) << alone;
                } else {
                    EXPECT_EQ(alone, "<accepted>");
                }
            }
            std::string upper = value;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            for (const std::string& other : {upper, value.substr(1), value + " "}) {
                if (is_switch) {
                    EXPECT_EQ(message({spelt(option, other)}), "Unrecognized option to `Z`");
                    continue;
                }
                const std::string refused = message({with_switch, spelt(option, other)});
                EXPECT_NE(refused.find("(was " + other + ")"), std::string::npos) << refused;
                for (const OptionChoice& listed : option.choices)
                    EXPECT_NE(refused.find(listed.value), std::string::npos) << refused;
            }
        }
    }
    EXPECT_EQ(options_with_choices, 3u);  // --color, --format and -Z
}

}  // namespace
}  // namespace harness
