/*
 * Checks settings in a chain: environment_number reads the text, number_setting parses it, and
 * reject_setting ends the harness on a bad value, with the first caller's location handed down for
 * the report.
 */
#include "harness/process/checked_settings.hpp"

#include <variant>

#include "harness/core/number.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/process_exit.hpp"

namespace harness {

void reject_setting(const char* name, std::string_view value, std::string_view problem,
                    SourceLocation where) {
    std::string message = name;
    message += " is `";
    message.append(value);
    message += '`';
    message.append(problem);
    stop_harness(message, where);
}

std::uint64_t number_setting(const char* name, const std::string& value, NumberKind kind,
                             SourceLocation where) {
    const auto number = parse_unsigned(value);
    const auto* parsed = std::get_if<std::uint64_t>(&number);
    const bool positive = kind == NumberKind::Positive;
    // The null test must come first, since `*parsed` is read only after it. With "0", Any returns
    // 0 and Positive rejects.
    if (parsed == nullptr || (positive && *parsed == 0))
        reject_setting(name, value,
                       positive ? ", should be a positive integer." : ", should be a number.",
                       where);
    // Never null here, because reject_setting does not return.
    return *parsed;
}

std::optional<std::uint64_t> environment_number(const char* name, NumberKind kind,
                                                SourceLocation where) {
    const auto value = environment_text(name);
    // Only an unset variable gives none; a set but malformed one stops the harness below.
    if (!value) return std::nullopt;
    return number_setting(name, *value, kind, where);
}

}  // namespace harness
