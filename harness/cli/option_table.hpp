// The table of command-line options. The tokenizer, the validation and the help text all read
// this one table, so what the parser accepts and what the help lists cannot drift apart.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace harness {

enum class Arity {
    Flag,        // no value; at most once
    Single,      // one value; at most once
    Repeatable,  // one value; any number of times
};

struct OptionSpec {
    char letter = '\0';           // '\0' when the option has no letter
    std::string_view word;        // empty when the option has no long name
    std::string_view value_hint;  // shown after the head; only for options that take a value
    std::string_view help_text;   // one description line per text line
    Arity arity = Arity::Flag;
    bool experimental = false;  // accepted only together with -Z unstable-options
    bool listed = true;         // shown in the help text

    [[nodiscard]] bool takes_value() const { return arity != Arity::Flag; }
    // The name used when the option as a whole is meant: its word, else its letter.
    [[nodiscard]] std::string_view display_name() const {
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
    NoCapture,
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
    Nocapture,
};
inline constexpr std::size_t option_count = static_cast<std::size_t>(OptionId::Nocapture) + 1;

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

}  // namespace harness
