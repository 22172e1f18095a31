/*
 * Turns a parameterized string into output in one pass, with no intermediate program. The parser
 * finds the codes and reports each piece to a handler straight away; the expander is the handler
 * that runs them on a stack of 32-bit integers. Conditionals need no look-ahead, because the
 * expander keeps receiving the pieces of a branch not taken and just tracks nesting until it may
 * resume. Errors are data rather than exceptions: the parser reports a malformed code and carries
 * on, while the expander keeps the first error and returns it in place of the output. Signed
 * arithmetic goes through unsigned values so that overflow wraps.
 */
#include "harness/term/parameterized.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace harness {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
int digit_value(char c) {
    return c - '0';
}
bool is_variable_name(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_conversion(char c) {
    return c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's';
}
// '-' and '+' are absent because directly after "%" they are the subtraction and addition
// operators; as flags they need something in front, as in "%:-5d".
bool starts_format(char c) {
    return c == ':' || c == '#' || c == ' ' || c == '.' || is_digit(c);
}

// The character in an error text, as UTF-8 text even when the byte is not ASCII (each byte
// stands for the code point of the same value).
std::string byte_as_text(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) return std::string(1, c);
    // Two-byte UTF-8 form: 0xE9 becomes 0xC3 0xA9.
    return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

// Adds a decimal digit to a 16-bit width or precision; false on overflow.
bool append_digit(std::uint16_t& value, char digit) {
    // The sum is formed in a wider type, so it cannot wrap before the check: 6553 followed by '5'
    // gives 65535 and is kept, followed by '6' gives 65536 and is refused with value unchanged.
    const unsigned next = value * 10U + static_cast<unsigned>(digit_value(digit));
    if (next > std::numeric_limits<std::uint16_t>::max()) return false;
    value = static_cast<std::uint16_t>(next);
    return true;
}

// Keeps a view of the input and a reference to the handler, so both must outlive it. Each round of
// run() moves position_ forward by at least one character, even after an error, which guarantees
// that the loop ends.
class Parser {
public:
    Parser(std::string_view input, ParameterizedHandler& handler)
        : input_(input), handler_(handler) {}

    void run() {
        while (position_ < input_.size()) {
            const auto percent = input_.find('%', position_);
            const auto text_end = percent == std::string_view::npos ? input_.size() : percent;
            // Adjacent codes such as "%d%d" have no text between them; the test keeps the promise
            // that text() never gets an empty run.
            if (text_end > position_) handler_.text(input_.substr(position_, text_end - position_));
            if (percent == std::string_view::npos) return;
            position_ = percent + 1;
            if (position_ == input_.size()) return;
            // Taken before parse_code() moves position_. Going back this far matters when a bad
            // code swallows the start of a good one: in "%p%;" the second '%' is read as a
            // parameter number, and resuming there still delivers the "%;" that closes a
            // conditional.
            const std::size_t resume = position_ + 1;
            if (auto message = parse_code()) {
                handler_.error(*message);
                position_ = resume;
            }
        }
    }

private:
    using Message = std::optional<std::string>;

    // Parses the code whose first character is at position_; the last character consumed
    // leaves position_ just after it. A code cut short by the end of input reports nothing.
    Message parse_code() {
        // Reads without a bounds check; run() has already made sure that a character follows the
        // "%".
        const char c = input_[position_++];
        ParameterizedCode code;
        code.op = c;
        switch (c) {
            case '%':
            case 'c':
            case '+':
            case '-':
            case '*':
            case '/':
            case 'm':
            case '&':
            case '|':
            case '^':
            case '=':
            case '<':
            case '>':
            case 'A':
            case 'O':
            case '!':
            case '~':
            case 'i':
            case 'l':
            case '?':
            case 't':
            case 'e':
            case ';':
                // These codes are complete in one character, so number, variable and format keep
                // their defaults.
                handler_.code(code);
                return std::nullopt;
            case 'p': {
                if (at_end()) return std::nullopt;
                const char digit = input_[position_++];
                // There is no parameter 0: %p0 is as malformed as %px.
                if (digit < '1' || digit > '9') return "bad param number";
                // Stays 1-based here; the expander subtracts 1 when it indexes its array.
                code.number = digit_value(digit);
                handler_.code(code);
                return std::nullopt;
            }
            case 'P':
            case 'g': {
                if (at_end()) return std::nullopt;
                const char name = input_[position_++];
                if (!is_variable_name(name)) {
                    return c == 'P' ? "bad variable name in %P" : "bad variable name in %g";
                }
                code.variable = name;
                handler_.code(code);
                return std::nullopt;
            }
            case '\'': {
                if (at_end()) return std::nullopt;
                // Going through unsigned char keeps high bytes positive: byte 0xE9 gives 233 on
                // platforms with signed char too. The byte is taken whatever it is, so "%'''" is
                // the constant 39.
                code.number = static_cast<unsigned char>(input_[position_++]);
                if (at_end()) return std::nullopt;
                if (input_[position_++] != '\'') return "malformed character constant";
                handler_.code(code);
                return std::nullopt;
            }
            case '{':
                return parse_int_constant(code);
            default:
                break;
        }
        if (is_conversion(c)) {
            // A bare "%d" and a full "%:-5.3d" reach the handler under the same op, with the
            // letter kept in format.conversion.
            code.op = 'f';
            code.format.conversion = c;
            handler_.code(code);
            return std::nullopt;
        }
        if (starts_format(c)) return parse_format(c, code);
        return "unrecognized format option " + byte_as_text(c);
    }

    // Reads digits up to the closing brace. "%{}" gives 0, and there is no sign, so "%{-1}" is a
    // bad constant.
    Message parse_int_constant(ParameterizedCode& code) {
        std::int32_t value = 0;
        while (!at_end()) {
            const char c = input_[position_++];
            if (c == '}') {
                code.number = value;
                handler_.code(code);
                return std::nullopt;
            }
            if (!is_digit(c)) return "bad int constant";
            // Tests before multiplying, since signed overflow is undefined. With value at
            // 214748364, a 7 passes and gives 2147483647, while for an 8 the right side drops to
            // 214748363 and the constant is refused.
            if (value > (std::numeric_limits<std::int32_t>::max() - digit_value(c)) / 10) {
                return "int constant too large";
            }
            value = value * 10 + digit_value(c);
        }
        return std::nullopt;
    }

    // The first character was already consumed by parse_code(), so it is handled apart from the
    // loop. The stage only moves forward, from flags to width to precision, which is why a flag
    // after a digit is an error: "%5#x" fails at the '#'.
    Message parse_format(char first, ParameterizedCode& code) {
        enum class Stage { Flags, Width, Precision };
        NumberFormat& format = code.format;
        Stage stage = Stage::Flags;
        switch (first) {
            case '#':
                format.alternate = true;
                break;
            case ' ':
                format.space = true;
                break;
            case '.':
                stage = Stage::Precision;
                break;
            case ':':
                break;
            default:
                // A leading 0 is an ordinary width digit, not a zero-padding flag: "%05d" means
                // width 5 padded with spaces. Leading zeros come from the precision, as in "%.5d".
                format.width = static_cast<std::uint16_t>(digit_value(first));
                stage = Stage::Width;
                break;
        }
        while (!at_end()) {
            const char c = input_[position_++];
            if (is_conversion(c)) {
                code.op = 'f';
                format.conversion = c;
                handler_.code(code);
                return std::nullopt;
            }
            if (stage == Stage::Flags) {
                if (c == '#') {
                    format.alternate = true;
                } else if (c == '-') {
                    format.left = true;
                } else if (c == '+') {
                    format.sign = true;
                } else if (c == ' ') {
                    format.space = true;
                } else if (is_digit(c)) {
                    format.width = static_cast<std::uint16_t>(digit_value(c));
                    stage = Stage::Width;
                } else if (c == '.') {
                    stage = Stage::Precision;
                } else {
                    return "invalid format specifier";
                }
            } else if (stage == Stage::Width) {
                if (is_digit(c)) {
                    if (!append_digit(format.width, c)) return "format width overflow";
                } else if (c == '.') {
                    stage = Stage::Precision;
                } else {
                    return "invalid format specifier";
                }
            } else {
                if (!is_digit(c)) return "invalid format specifier";
                // Precisions above 65535 are refused rather than honoured: an output of that
                // size is never a terminal's control sequence.
                if (!append_digit(format.precision, c)) return "format precision overflow";
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] bool at_end() const { return position_ >= input_.size(); }

    std::string_view input_;
    ParameterizedHandler& handler_;
    std::size_t position_ = 0;
};

// The precision is a minimum, so longer numbers are never cut.
std::string pad_digits(std::string digits, std::size_t precision) {
    if (digits.size() < precision) digits.insert(0, precision - digits.size(), '0');
    return digits;
}

// Digits come out lowest first and are inserted at the front. The loop body runs once even for 0,
// which therefore prints as "0". The base must not exceed 16, the number of symbols.
std::string unsigned_digits(std::uint32_t value, unsigned base, bool upper) {
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), symbols[value % base]);
        value /= base;
    } while (value != 0);
    return digits;
}

// Builds the number from the inside out: digits, zeros up to the precision, sign or prefix, then
// spaces up to the width. Octal and hexadecimal print the two's complement pattern, so -1 in
// hexadecimal is "ffffffff". The caller must turn 's' away first, as it would be printed here as
// hexadecimal.
std::string format_number(std::int32_t value, const NumberFormat& format) {
    const auto pattern = static_cast<std::uint32_t>(value);
    std::string text;
    switch (format.conversion) {
        case 'd': {
            // The magnitude of the smallest number only fits unsigned.
            const std::uint32_t magnitude = value < 0 ? 0U - pattern : pattern;
            std::string sign;
            if (value < 0) {
                sign = "-";
            } else if (format.sign) {
                sign = "+";
            } else if (format.space) {
                sign = " ";
            }
            // The sign is outside the precision: -5 with precision 3 gives "-005".
            text = sign + pad_digits(unsigned_digits(magnitude, 10, false), format.precision);
            break;
        }
        case 'o':
            if (format.alternate) {
                // The leading "0" is one of the precision's digits.
                const std::size_t precision = format.precision > 0 ? format.precision - 1U : 0U;
                text = '0';
                text += pad_digits(unsigned_digits(pattern, 8, false), precision);
            } else {
                text = pad_digits(unsigned_digits(pattern, 8, false), format.precision);
            }
            break;
        default: {
            const bool upper = format.conversion == 'X';
            text = pad_digits(unsigned_digits(pattern, 16, upper), format.precision);
            // Added after the zeros, so the prefix does not count towards the precision: 10 with
            // precision 4 gives "0x000a".
            if (format.alternate && value != 0) text.insert(0, upper ? "0X" : "0x");
            break;
        }
    }
    if (text.size() < format.width) {
        const std::size_t padding = format.width - text.size();
        if (format.left) {
            text.append(padding, ' ');
        } else {
            text.insert(0, padding, ' ');
        }
    }
    return text;
}

// Brings a result computed modulo 2^32 back to signed, so 2147483647 + 1 becomes -2147483648.
// Callers do the arithmetic unsigned because signed overflow is undefined.
std::int32_t wrap(std::uint32_t pattern) {
    return static_cast<std::int32_t>(pattern);
}

// Carries out the pieces as the parser reports them. After the first error everything else is
// ignored; inside a branch that a condition skips, only the nesting codes count.
class Expander final : public ParameterizedHandler {
public:
    Expander(std::span<const std::int32_t> parameters, std::size_t max_output)
        : max_output_(max_output) {
        for (std::size_t i = 0; i < parameters.size() && i < parameters_.size(); ++i) {
            parameters_[i] = parameters[i];
        }
    }

    void text(std::string_view bytes) override {
        if (failed() || skip_ != Skip::None) return;
        append(bytes);
    }

    void code(const ParameterizedCode& code) override {
        if (failed()) return;
        // Only the op is passed on: a skipped code must not touch the stack, the variables or the
        // parameters.
        if (skip_ != Skip::None) {
            skip(code.op);
            return;
        }
        execute(code);
    }

    void error(std::string_view message) override {
        if (skip_ != Skip::None) return;  // a malformed code in a skipped branch is just text
        fail(std::string(message));
    }

    // Moves the output or the error out, so it is meant to be called once, after parsing has
    // ended. On an error the output built so far is discarded.
    ExpansionOr result() && {
        if (error_) return ExpansionError{std::move(*error_), over_limit_};
        return std::move(output_);
    }

private:
    // ToElseOrEnd follows a "%t" whose condition was 0 and may resume at "%e"; ToEnd follows a
    // branch that was executed and passes over any further "%e".
    enum class Skip { None, ToElseOrEnd, ToEnd };

    [[nodiscard]] bool failed() const { return error_.has_value(); }
    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }

    // Cannot wrap below 0, because append() is the only place where output_ grows and it refuses
    // pieces larger than this.
    [[nodiscard]] std::size_t room() const { return max_output_ - output_.size(); }
    void fail_over_limit() {
        fail("expansion longer than " + std::to_string(max_output_) + " bytes");
        over_limit_ = true;
    }
    // A piece goes in whole or not at all; one that fills the room exactly still fits.
    void append(std::string_view bytes) {
        if (bytes.size() > room()) {
            fail_over_limit();
            return;
        }
        output_.append(bytes);
    }

    // Decides when execution resumes. A nested "%?" raises the depth, so the "%e" and "%;" that
    // belong to it are not mistaken for those of the skipped conditional; only at depth 0 do they
    // count.
    void skip(char op) {
        if (op == '?') {
            ++skip_depth_;
        } else if (op == ';') {
            if (skip_depth_ == 0) {
                skip_ = Skip::None;
            } else {
                --skip_depth_;
            }
        } else if (op == 'e' && skip_depth_ == 0 && skip_ == Skip::ToElseOrEnd) {
            skip_ = Skip::None;
        }
    }

    void start_skip(Skip kind) {
        skip_ = kind;
        skip_depth_ = 0;
    }

    // On an empty stack it records the error and leaves value untouched, so callers must return at
    // once when it gives false.
    bool pop(std::int32_t& value) {
        if (stack_.empty()) {
            fail("stack is empty");
            return false;
        }
        value = stack_.back();
        stack_.pop_back();
        return true;
    }

    // Indexes without a check, relying on the parser to let only ASCII letters through as names.
    std::int32_t& variable(char name) {
        if (name >= 'a' && name <= 'z') return lower_[static_cast<std::size_t>(name - 'a')];
        return upper_[static_cast<std::size_t>(name - 'A')];
    }

    // Reached only with no error recorded and outside a skipped branch.
    void execute(const ParameterizedCode& code) {
        std::int32_t x = 0;
        switch (code.op) {
            case '%':
                append("%");
                return;
            case 'c': {
                if (!pop(x)) return;
                // A 0 byte would end the sequence early on C-string consumers; 0x80 stands in.
                const char byte = x == 0 ? '\x80' : static_cast<char>(x & 0xFF);
                append(std::string_view(&byte, 1));
                return;
            }
            case 'p':
                // The parser guarantees 1 to 9, so the index stays within the nine parameters.
                stack_.push_back(parameters_[static_cast<std::size_t>(code.number - 1)]);
                return;
            case 'P':
                if (!pop(x)) return;
                variable(code.variable) = x;
                return;
            case 'g':
                stack_.push_back(variable(code.variable));
                return;
            case '\'':
            case '{':
                stack_.push_back(code.number);
                return;
            case '!':
                if (!pop(x)) return;
                // Truth here means greater than 0, as it does for 'A' and 'O': -3 gives 1.
                stack_.push_back(x <= 0 ? 1 : 0);
                return;
            case '~':
                if (!pop(x)) return;
                stack_.push_back(~x);
                return;
            case 'i':
                // Changes the parameters, not values already pushed: with a first parameter of 4,
                // "%p1%i%p1" pushes 4 and then 5.
                parameters_[0] = wrap(static_cast<std::uint32_t>(parameters_[0]) + 1U);
                parameters_[1] = wrap(static_cast<std::uint32_t>(parameters_[1]) + 1U);
                return;
            case 'f':
                // Popping comes first, so "%s" on an empty stack reports the empty stack rather
                // than the wrong type.
                if (!pop(x)) return;
                if (code.format.conversion == 's') {
                    fail("non-number on stack with %s");
                    return;
                }
                // A number is at most a dozen characters beyond its width and precision, so
                // checking those first keeps even the piece being built near the limit.
                if (code.format.width > room() || code.format.precision > room()) {
                    fail_over_limit();
                    return;
                }
                append(format_number(x, code.format));
                return;
            case 'l':
                // The stack holds only integers, so there is never a string to measure and both
                // outcomes are errors.
                fail(stack_.empty() ? "stack is empty" : "a non-str was used with %l");
                return;
            case 't':
                if (!pop(x)) return;
                // Only 0 selects the else part; a negative condition runs the branch, unlike the
                // greater-than-0 test of '!', 'A' and 'O'.
                if (x == 0) start_skip(Skip::ToElseOrEnd);
                return;
            case 'e':
                // Meeting "%e" while executing means the branch before it has just run, so the
                // rest is skipped up to the matching "%;".
                start_skip(Skip::ToEnd);
                return;
            // These only mark nesting, which matters to skip() alone.
            case '?':
            case ';':
                return;
            default:
                binary(code.op);
                return;
        }
    }

    void binary(char op) {
        std::int32_t y = 0;
        std::int32_t x = 0;
        // The right operand was pushed last and comes off first: "%p1%p2%-" with 10 and 3 gives 7.
        if (!pop(y) || !pop(x)) return;
        const auto ux = static_cast<std::uint32_t>(x);
        const auto uy = static_cast<std::uint32_t>(y);
        std::int32_t result = 0;
        switch (op) {
            case '+':
                result = wrap(ux + uy);
                break;
            case '-':
                result = wrap(ux - uy);
                break;
            case '*':
                result = wrap(ux * uy);
                break;
            // Division and remainder by 0 give 0, and the smallest number divided by -1 wraps
            // to itself (remainder 0): defined answers instead of a trap.
            case '/':
                if (y == 0) {
                    result = 0;
                } else if (y == -1) {
                    result = wrap(0U - ux);
                } else {
                    // Truncates towards zero, with a remainder to match: -7 and 2 give -3 here and
                    // -1 for 'm'.
                    result = x / y;
                }
                break;
            case 'm':
                result = (y == 0 || y == -1) ? 0 : x % y;
                break;
            case '&':
                result = x & y;
                break;
            case '|':
                result = x | y;
                break;
            case '^':
                result = x ^ y;
                break;
            case '=':
                result = x == y ? 1 : 0;
                break;
            case '<':
                result = x < y ? 1 : 0;
                break;
            case '>':
                result = x > y ? 1 : 0;
                break;
            case 'A':
                // Logical, not bitwise: for 1 and 2 this gives 1, while '&' gives 0.
                result = (x > 0 && y > 0) ? 1 : 0;
                break;
            case 'O':
                result = (x > 0 || y > 0) ? 1 : 0;
                break;
            default:
                break;
        }
        stack_.push_back(result);
    }

    std::array<std::int32_t, 9> parameters_{};
    std::array<std::int32_t, 26> lower_{};
    std::array<std::int32_t, 26> upper_{};
    std::vector<std::int32_t> stack_;
    std::string output_;
    std::size_t max_output_;
    std::optional<std::string> error_;
    bool over_limit_ = false;
    Skip skip_ = Skip::None;
    // Number of "%?" opened inside the skipped part and not yet closed.
    std::size_t skip_depth_ = 0;
};

}  // namespace

// The text handed to the handler is a view into input, so a handler that keeps it beyond the life
// of input must copy it.
void parse_parameterized(std::string_view input, ParameterizedHandler& handler) {
    Parser(input, handler).run();
}

// With parameters 4 and 9, "[%i%p1%d;%p2%dH" gives "[5;10H": "%i" raises both, and the plain ';'
// is copied as text.
ExpansionOr expand_parameterized(std::string_view input, std::span<const std::int32_t> parameters,
                                 std::size_t max_output) {
    Expander expander(parameters, max_output);
    parse_parameterized(input, expander);
    return std::move(expander).result();
}

}  // namespace harness
