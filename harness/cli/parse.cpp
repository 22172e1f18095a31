/*
 * Turns the argument vector into one outcome: help shown, an error, or the filled settings. The
 * arguments go through the tokenizer, then the help check, then `validate`, which copies the
 * tokenized options into `RunOptions` and consults environment settings for some of them. The
 * first failing check returns at once, so the order of the checks decides which message a command
 * line with several mistakes gets. Spellings and experimental marks come from the option table, so
 * a new choice there reaches the messages here without further edits.
 */
#include <unistd.h>

#include <span>
#include <string>
#include <variant>

#include "harness/cli/option_table.hpp"
#include "harness/cli/options.hpp"
#include "harness/cli/settings.hpp"
#include "harness/cli/tokenizer.hpp"
#include "harness/core/io_error.hpp"
#include "harness/core/number.hpp"

namespace harness {
namespace {

using enum OptionId;

// Serves both whole options and a single `--format` value; `noun` tells the reader which of them
// was refused.
OptionError gate_error(std::string_view noun, std::string_view name) {
    return {"The \"" + std::string(name) + "\" " + std::string(noun) + " is only accepted " +
            std::string(experimental_gate_clause)};
}

// The first experimental option given without the switch, in table order.
std::optional<OptionError> experimental_without_switch(const TokenizedArguments& given) {
    const auto table = option_table();
    // The cast from row index to `OptionId` holds only while the table keeps the order of the
    // enumerators.
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& option = table[i];
        if (!option.experimental || !given.has(static_cast<OptionId>(i))) continue;
        return gate_error(option.takes_value() ? "option" : "flag", option.display_name());
    }
    return std::nullopt;
}

// An option's choices in a message: "a, b" then `before_last` and the last one. The messages
// of --color and --format differ there: ", or" and " or".
std::string listed_choices(OptionId id, std::string_view before_last) {
    const auto choices = option_spec(id).choices;
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // No separator precedes the first choice. Three choices a, b, c with ", or " give "a, b,
        // or c"; with " or " they give "a, b or c".
        if (i > 0) text += i + 1 == choices.size() ? before_last : ", ";
        text += choices[i].value;
    }
    return text;
}

std::optional<OptionError> write_help(const std::string& program) {
    const std::string text = help_text(program);
    // A failed write becomes an error, so the caller does not report help as shown when it did not
    // get out.
    if (const auto error = write_all_fd(STDOUT_FILENO, text.data(), text.size()))
        return OptionError{"io error when writing the help text: " + error->describe()};
    return std::nullopt;
}

void warn_logfile_deprecated() {
    // The write's result is dropped on purpose: a warning that cannot be shown does not reject the
    // command line.
    constexpr std::string_view warning = "warning: `--logfile` is deprecated";
    (void)write_all_fd(STDERR_FILENO, warning.data(), warning.size());
}

// Returns a rejected option as an `OptionError`, whereas a malformed environment setting stops the
// process inside the reader called.
std::variant<RunOptions, OptionError> validate(const TokenizedArguments& given) {
    RunOptions options;

    bool unstable = false;
    if (const std::string* value = given.value(UnstableOptions)) {
        // Permission is tested before the spelling, so a misspelt `-Z` value gets the build
        // message where experimental options are not allowed.
        if (!experimental_build_allowed())
            return OptionError{"the option `Z` is only accepted " +
                               std::string(experimental_build_clause)};
        if (find_choice(UnstableOptions, *value) == nullptr)
            return OptionError{"Unrecognized option to `Z`"};
        unstable = true;
    }
    // Every experimental option is refused before any setting is read; with the switch none
    // is refused, so this check can run as one pass over the table.
    if (!unstable) {
        if (auto error = experimental_without_switch(given)) return *std::move(error);
    }

    // Either option switches time limits on, but only `EnsureTime` enforces them. With neither,
    // the three variables are not read, so a malformed one cannot stop the run.
    if (given.has(ReportTime) || given.has(EnsureTime)) {
        TimeLimits limits;
        limits.enforce = given.has(EnsureTime);
        // Each kind is replaced on its own; an unset variable keeps the default from `TimeLimits`.
        if (auto unit = read_time_thresholds(unit_time_variable)) limits.unit = *unit;
        if (auto integration = read_time_thresholds(integration_time_variable))
            limits.integration = *integration;
        if (auto documentation = read_time_thresholds(documentation_time_variable))
            limits.documentation = *documentation;
        options.time_limits = limits;
    }

    // Without the switch the shuffle variable is not consulted and `shuffle` stays false.
    if (unstable) options.shuffle = given.has(Shuffle) || environment_switch(shuffle_variable);

    // A seed on the command line wins over the environment, which is then not read. Setting a seed
    // does not turn `shuffle` on.
    if (const std::string* seed = given.value(ShuffleSeed)) {
        const auto number = parse_unsigned(*seed);
        if (const auto* error = std::get_if<NumberError>(&number))
            return OptionError{"argument for --shuffle-seed must be a number (error: " +
                               std::string(describe(*error)) + ")"};
        options.shuffle_seed = std::get<std::uint64_t>(number);
    } else if (unstable) {
        options.shuffle_seed = read_shuffle_seed_setting();
    }

    options.exact_match = given.has(Exact);
    options.list_only = given.has(List);
    options.skip_patterns = given.all_values(Skip);
    options.run_benchmarks = given.has(Bench);
    // `--bench` alone turns plain tests off, `--bench --test` runs both kinds, and without
    // `--bench` plain tests stay on.
    options.run_plain_tests = !given.has(Bench) || given.has(Test);

    if (const std::string* path = given.value(Logfile)) options.log_file = *path;

    if (given.has(IncludeIgnored) && given.has(Ignored))
        return OptionError{"the options --include-ignored and --ignored are mutually exclusive"};
    options.ignored_mode = given.has(IncludeIgnored) ? IgnoredMode::Include
                           : given.has(Ignored)      ? IgnoredMode::Only
                                                     : IgnoredMode::Normal;

    options.filters = given.free_arguments;

    options.no_capture = given.has(NoCapture) || given.has(NoCaptureUnlisted) ||
                         environment_switch(no_capture_variable);

    if (const std::string* threads = given.value(TestThreads)) {
        const auto number = parse_unsigned(*threads);
        if (const auto* error = std::get_if<NumberError>(&number))
            return OptionError{"argument for --test-threads must be a number > 0 (error: " +
                               std::string(describe(*error)) + ")"};
        const auto count = std::get<std::uint64_t>(number);
        // Zero parses as a valid number, so it needs its own check and message.
        if (count == 0) return OptionError{"argument for --test-threads must not be 0"};
        options.test_threads = static_cast<std::size_t>(count);
    }

    if (const std::string* color = given.value(Color)) {
        const OptionChoice* choice = find_choice(Color, *color);
        if (choice == nullptr)
            return OptionError{"argument for --color must be " + listed_choices(Color, ", or ") +
                               " (was " + *color + ")"};
        // The `std::get` relies on each `--color` row holding a `ColorChoice`; a row with another
        // alternative would throw here.
        options.color = std::get<ColorChoice>(choice->setting);
    }

    // An explicit format wins over `--quiet`, even when it names the default one.
    if (const std::string* format = given.value(Format)) {
        const OptionChoice* choice = find_choice(Format, *format);
        if (choice == nullptr)
            return OptionError{"argument for --format must be " + listed_choices(Format, " or ") +
                               " (was " + *format + ")"};
        // The earlier table pass looks at whole options only, so an experimental value of an
        // otherwise stable option has to be caught here.
        if (choice->experimental && !unstable) return gate_error("format", *format);
        options.format = std::get<ReportFormat>(choice->setting);
    } else if (given.has(Quiet)) {
        options.format = ReportFormat::Terse;
    }

    options.show_output = given.has(ShowOutput);
    options.fail_fast = given.has(FailFast);
    options.force_in_process = given.has(ForceRunInProcess);
    options.exclude_expected_failures = given.has(ExcludeExpectedFailures);

    // Comes last so that a rejected command line prints its error without the deprecation warning.
    if (options.log_file) warn_logfile_deprecated();
    return options;
}

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) {
    const std::string program = args.empty() ? std::string("...") : args.front();
    // `subspan(1)` on an empty span is undefined, hence the separate branch for an empty vector.
    const std::span<const std::string> arguments =
        args.empty() ? std::span<const std::string>{} : std::span(args).subspan(1);

    auto tokenized = tokenize_arguments(arguments);
    // Tokenizer errors are returned before the help check, so they win even when `--help` is also
    // present.
    if (auto* error = std::get_if<OptionError>(&tokenized)) return std::move(*error);
    const auto& given = std::get<TokenizedArguments>(tokenized);

    // Help skips `validate`, so `--help` still works next to a bad `--color` value or a malformed
    // time setting.
    if (given.has(Help)) {
        if (auto error = write_help(program)) return *std::move(error);
        return HelpShown{};
    }
    auto validated = validate(given);
    if (auto* error = std::get_if<OptionError>(&validated)) return std::move(*error);
    return std::get<RunOptions>(std::move(validated));
}

}  // namespace harness
