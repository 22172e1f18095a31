// Reading unsigned decimal numbers from option values and environment settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace harness {

// Why a text is not a number; the texts are part of the option error messages.
enum class NumberError { Empty, InvalidDigit, TooLarge };

[[nodiscard]] std::string_view describe(NumberError error);

// Reads an optional single "+" followed by decimal digits only (no spaces, no "-"), left to
// right: the first problem met is the one reported.
[[nodiscard]] std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text);

}  // namespace harness
