// Settings whose bad value stops the harness: number settings, and the one rule for saying what
// is wrong with a value. The names and the plain readers are in harness/core/settings.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/core/failure_value.hpp"
#include "harness/core/settings.hpp"

namespace harness {

// The one rule for a setting's bad value: the harness stops with a failure report saying
// "NAME is `VALUE`" and what is wrong with it (`problem`, starting with its own punctuation:
// ", should be a number."). The report names the place of the caller, which reads the setting.
[[noreturn]] void reject_setting(const char* name, std::string_view value, std::string_view problem,
                                 SourceLocation where = SourceLocation::current());

// What a number setting may hold: any decimal number, or one above 0.
enum class NumberKind { Any, Positive };

// `value`, the text of setting `name`, as a decimal number with an optional leading "+"; any
// other text (and 0, for a positive one) is rejected: "should be a number." or "should be a
// positive integer."
[[nodiscard]] std::uint64_t number_setting(const char* name, const std::string& value,
                                           NumberKind kind,
                                           SourceLocation where = SourceLocation::current());

// The same read from the environment; none when the variable is not set.
[[nodiscard]] std::optional<std::uint64_t> environment_number(
    const char* name, NumberKind kind, SourceLocation where = SourceLocation::current());

}  // namespace harness
