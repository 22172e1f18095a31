// The parameterized-string language of terminal descriptions ("\E[3%p1%dm"): a single-pass
// parser that reports text, codes and malformed codes to a handler, and the expander built on it.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace harness {

// How a printing code lays out its number (printf-like): "%d", "%:-5.3x", "%#o", ... Widths and
// precisions are held in 16 bits; larger values are reported as overflows.
struct NumberFormat {
    bool left = false;       // "-": pad on the right
    bool sign = false;       // "+": sign on non-negative decimals
    bool alternate = false;  // "#": "0" before octal, "0x"/"0X" before non-zero hexadecimal
    bool space = false;      // " ": space before non-negative decimals without "+"
    std::uint16_t width = 0;
    std::uint16_t precision = 0;
    char conversion = 'd';  // one of d o x X s

    friend bool operator==(const NumberFormat&, const NumberFormat&) = default;
};

// One well-formed code. `op` is the character after "%" that names it ('%', 'c', 'p', 'P', 'g',
// '\'' for a character constant, '{' for a number constant, an operator, 'i', 'l', '?', 't',
// 'e', ';'), or 'f' for every printing code (%d %o %x %X %s with or without a number format).
struct ParameterizedCode {
    char op = 0;
    std::int32_t number = 0;  // the parameter (1 to 9) of 'p', the value of '\'' and '{'
    char variable = 0;        // the variable name of 'P' and 'g'
    NumberFormat format;      // for 'f'

    friend bool operator==(const ParameterizedCode&, const ParameterizedCode&) = default;
};

// Receives the pieces of a parameterized string in order. Called only by
// parse_parameterized, on the caller's thread, each call for the next piece of the input.
class ParameterizedHandler {
public:
    virtual ~ParameterizedHandler() = default;
    // A run of bytes to be copied unchanged; never empty.
    virtual void text(std::string_view bytes) = 0;
    // One complete code.
    virtual void code(const ParameterizedCode& code) = 0;
    // A malformed code and its error text. Parsing resumes just after the character that
    // follows its "%", so the pieces after it still arrive (a handler that skips a conditional
    // branch needs them).
    virtual void error(std::string_view message) = 0;
};

// Parses `input` once from start to end, reporting every piece to `handler`. A code cut short
// by the end of the input is dropped without a report.
void parse_parameterized(std::string_view input, ParameterizedHandler& handler);

struct ExpansionError {
    std::string message;
    // Set when the expansion stopped because its output would pass the caller's limit.
    bool over_limit = false;
    friend bool operator==(const ExpansionError&, const ExpansionError&) = default;
};

using ExpansionOr = std::variant<std::string, ExpansionError>;

// Expands `input` with up to nine parameters (missing ones are 0; extra ones are ignored).
// Every expansion starts with an empty stack and all variables at 0. An output that would grow
// past `max_output` bytes stops the expansion there, before the piece that would pass it is
// built, with an `over_limit` error: a short string can otherwise ask for megabytes.
[[nodiscard]] ExpansionOr expand_parameterized(
    std::string_view input, std::span<const std::int32_t> parameters,
    std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace harness
