// The table of command-line options. The tokenizer, the validation and the help text all read
// this one table, so what the parser accepts and what the help lists cannot drift apart.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "harness/cli/options.hpp"

namespace harness {

enum class Arity {
    Flag,        // no value; at most once
    Single,      // one value; at most once
    Repeatable,  // one value; any number of times
};

// What choosing a value selects; each option's choices all hold the same alternative, and
// -Z's one choice selects nothing beyond being accepted.
using ChoiceSetting = std::variant<std::monostate, ColorChoice, ReportFormat>;

// One accepted value of an option whose values are a closed set. The parser accepts exactly
// these spellings (case-sensitive), and the help shows them in the option's head and as one
// "VALUE = HELP_TEXT" line each after the option's description.
struct OptionChoice {
    std::string_view value{};
    std::string_view help_text{};
    ChoiceSetting setting{};
    bool experimental = false;  // accepted only together with -Z unstable-options
};

struct OptionSpec {
    char letter = '\0';       // '\0' when the option has no letter
    std::string_view word{};  // empty when the option has no long name
    Arity arity = Arity::Flag;
    // Shown after the head of an option that takes a value but has no choices; the head of one
    // with choices shows them instead, joined by '|'.
    std::string_view value_hint{};
    // Empty when the option takes any value its own reading accepts (a path, a number).
    std::span<const OptionChoice> choices{};
    std::string_view help_text{};  // one description line per text line
    bool experimental = false;     // accepted only together with -Z unstable-options
    bool listed = true;            // shown in the help text

    [[nodiscard]] constexpr bool takes_value() const { return arity != Arity::Flag; }
    // The name used when the option as a whole is meant: its word, else its letter.
    [[nodiscard]] constexpr std::string_view display_name() const {
        return word.empty() ? std::string_view(&letter, 1) : word;
    }
};

// The options in table order; each enumerator is the index of its row.
enum class OptionId : std::size_t {
    IncludeIgnored,
    Ignored,
    ForceRunInProcess,
    ExcludeExpectedFailures,
    Test,
    Bench,
    List,
    FailFast,
    Help,
    Logfile,
    NoCapture,  // --no-capture
    TestThreads,
    Skip,
    Quiet,
    Exact,
    Color,
    Format,
    ShowOutput,
    UnstableOptions,
    ReportTime,
    EnsureTime,
    Shuffle,
    ShuffleSeed,
    // --nocapture: the same switch as NoCapture, spelt without the hyphen and left out of the
    // help. A row of its own, so that each spelling is counted (and refused when repeated) under
    // its own name.
    NoCaptureUnlisted,
};
inline constexpr std::size_t option_count =
    static_cast<std::size_t>(OptionId::NoCaptureUnlisted) + 1;

// The closing clauses of the messages for options that need an experimental build.
inline constexpr std::string_view experimental_gate_clause =
    "on experimental builds with -Z unstable-options";
inline constexpr std::string_view experimental_build_clause = "on experimental builds";

// The whole table, in the order of OptionId. Constant for the life of the process.
[[nodiscard]] std::span<const OptionSpec, option_count> option_table();
[[nodiscard]] const OptionSpec& option_spec(OptionId id);

// Looks up an option by its exact long name or its letter (a one-character text); none when no
// row has it. Case-sensitive, no abbreviations.
[[nodiscard]] std::optional<OptionId> find_option_by_word(std::string_view word);
[[nodiscard]] std::optional<OptionId> find_option_by_letter(std::string_view letter);

// The choice of an option spelt exactly `value`; null when the option has no such choice.
[[nodiscard]] const OptionChoice* find_choice(OptionId id, std::string_view value);

}  // namespace harness
