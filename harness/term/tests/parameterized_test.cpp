/*
 * Runs tables of parameterized terminal strings through the expander and compares each result with
 * an exact output or an exact error text. Most tests hand their rows to check, which renders a
 * result as one string, so its kind and its text are compared together. The limit test calls the
 * expander directly with a third argument of 4096 and looks at the output size or at the
 * over_limit flag. The last test leaves expansion out and drives the parser with a handler that
 * records its callbacks in order.
 */
#include "harness/term/parameterized.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

namespace harness {
namespace {

// One table row. A parameter that the input names but the row leaves out counts as 0, which is why
// many rows pass an empty list.
struct Case {
    std::string input;
    std::vector<std::int32_t> parameters;
    std::string expected;  // the output, or the error text when `fails`
    bool fails = false;
};

// The prefix keeps the two kinds apart: an error whose text happens to equal the expected output
// still fails the comparison.
std::string show(const ExpansionOr& result) {
    if (const auto* error = std::get_if<ExpansionError>(&result)) return "error: " + error->message;
    return "output: " + std::get<std::string>(result);
}

void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto result = expand_parameterized(c.input, c.parameters);
        // These prefixes must stay identical to the ones in show, or every row of that kind fails.
        const std::string expected = (c.fails ? "error: " : "output: ") + c.expected;
        // A failed expectation does not stop the loop, so the remaining rows are still run and
        // reported.
        EXPECT_EQ(show(result), expected) << "input: " << c.input;
    }
}

// The two ends of the range drive the wrap-around rows: max32 + 1 has to print as min32, and min32
// - 1 as max32.
const std::int32_t min32 = std::numeric_limits<std::int32_t>::min();
const std::int32_t max32 = std::numeric_limits<std::int32_t>::max();

// With colour 12 the test 12 < 8 fails and 12 < 16 holds, so the output is 9 followed by 12 - 8 =
// 4, giving 94. The code %i adds 1 to the first two parameters and leaves the third alone: {max32,
// -1, 7} becomes min32, 0 and 7.
TEST(ParameterizedExpansion, ColourSequencesOfRealTerminals) {
    check({
        {"\x1b[3%p1%dm", {2}, "\x1b[32m"},
        {std::string("\x1b[0m"), {}, "\x1b[0m"},
        // The common 16/256-colour form with nested conditions.
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {3}, "\x1b[33m"},
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", {12}, "\x1b[94m"},
        {"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
         {200},
         "\x1b[38;5;200m"},
        // Cursor addressing with %i.
        {"\x1b[%i%p1%d;%p2%dH", {4, 9}, "\x1b[5;10H"},
        {"%i%p1%d %p2%d %p3%d", {max32, -1, 7}, std::to_string(min32) + " 0 7"},
        // Select-graphic-rendition with every parameter absent.
        {"\x1b[0%?%p6%t;1%;%?%p2%t;4%;%?%p1%p3%|%t;7%;m", {}, "\x1b[0m"},
        {"\x1b[0%?%p6%t;1%;%?%p2%t;4%;%?%p1%p3%|%t;7%;m", {0, 1, 0, 0, 0, 1}, "\x1b[0;1;4m"},
    });
}

// Operators take the top of the stack as their right operand, so 17 and then 5 give 12 for "%-".
// Division truncates toward zero: -17 by 5 is -3 with remainder -2. The code %c writes the low
// byte of its number, so 0x141 comes out as A, but a 0 is written as byte 0x80. A variable that
// was not set reads as 0.
TEST(ParameterizedExpansion, StackAndVariableCodes) {
    check({
        {"%%", {}, "%"},
        {"a%%b%%%%", {}, "a%b%%"},
        {"%p1%c%p2%c%p3%c", {'A', 0, 0x141}, std::string("A\x80") + "A"},
        {"%'x'%c%'%'%c", {}, "x%"},
        {"%'\xff'%d", {}, "255"},
        {"%{0}%{123}%{2147483647}%d%d%d", {}, "21474836471230"},
        {"%{}%d", {}, "0"},
        {"%p9%d%p5%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "95"},
        {"%p1%Pa%p2%PZ%ga%gZ%ga%d%d%d", {7, -3}, "7-37"},
        {"%gb%gB%d%d", {}, "00"},
        {"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", {17, 5}, "22 12 85 3 2"},
        {"%p1%p2%/%d %p1%p2%m%d", {-17, 5}, "-3 -2"},
        {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d %p1%~%d", {12, 10}, "8 14 6 -13"},
        {"%p1%p2%=%d%p1%p2%<%d%p1%p2%>%d%p2%p1%<%d", {-1, 3}, "0100"},
        {"%p1%p2%A%d%p1%p2%O%d%p2%p3%A%d%p3%p3%O%d", {-1, 3, 5}, "0111"},
        {"%p1%!%d%p2%!%d%p3%!%d", {0, -4, 2}, "110"},
        // Overflow wraps around.
        {"%p1%{1}%+%d %p2%{1}%-%d %p1%{2}%*%d",
         {max32, min32},
         std::to_string(min32) + " " + std::to_string(max32) + " -2"},
        // Undefined divisions have defined answers here: 0, and wrap-around for min / -1.
        {"%p1%{0}%/%d %p1%{0}%m%d", {42}, "0 0"},
    });
}

TEST(ParameterizedExpansion, DivisionEdgesHaveDefinedResults) {
    // The true quotient, 2147483648, does not fit in 32 bits, and plain C++ division would be
    // undefined for it. The expected quotient wraps back to min32 and the remainder is 0.
    const std::vector<std::int32_t> min_and_minus_one{min32, -1};
    check({
        {"%p1%p2%/%d", min_and_minus_one, std::to_string(min32)},
        {"%p1%p2%m%d", min_and_minus_one, "0"},
        {"%p1%{0}%/%d %p1%{0}%m%d", {min32}, "0 0"},
    });
}

// A skipped branch is scanned for its own end. Nested conditions are counted, so an inner %e or %;
// does not end the outer branch, and an unclosed constant such as "%{1" must not swallow the %;
// that follows it. A condition holds for any nonzero number, hence the row with -5.
TEST(ParameterizedExpansion, Conditionals) {
    // An else-if chain is written as %e followed by a further test and %t, all closed by one %;.
    // With 2, the first comparison gives 0 and skips to %e, the second gives 1 and writes "two",
    // and the next %e skips to the end. The final dot shows that text resumes there.
    const std::string chain = "%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%e%p1%{3}%=%tthree%eother%;.";
    check({
        {chain, {1}, "one."},
        {chain, {2}, "two."},
        {chain, {3}, "three."},
        {chain, {9}, "other."},
        {"%?%p1%tyes%;!", {0}, "!"},
        {"%?%p1%tyes%;!", {-5}, "yes!"},
        // Nesting inside a skipped branch is honoured, including its own %e.
        {"%?%p1%t[%?%p2%tA%eB%;]%e(%?%p2%tC%eD%;)%;", {0, 0}, "(D)"},
        {"%?%p1%t[%?%p2%tA%eB%;]%e(%?%p2%tC%eD%;)%;", {0, 1}, "(C)"},
        {"%?%p1%t[%?%p2%tA%eB%;]%e(%?%p2%tC%eD%;)%;", {1, 0}, "[B]"},
        {"%?%p1%t[%?%p2%tA%eB%;]%e(%?%p2%tC%eD%;)%;", {1, 1}, "[A]"},
        // Malformed codes in a skipped branch are not reached.
        {"%?%p1%t%z%p0%{x}%l%s%e-%;ok", {0}, "-ok"},
        {"%?%p1%t%{1%;ok", {0}, "ok"},
        {"%?%p1%t%'%;ok", {0}, "ok"},
        // Codes outside any condition do nothing by themselves.
        {"a%?b%;c", {}, "abc"},
        {"%eskipped%;shown", {}, "shown"},
        // A condition cut short by the end of the string just ends.
        {"%?%p1%tnever", {0}, ""},
    });
}

TEST(ParameterizedExpansion, NumberFormats) {
    check({
        {"%p1%d|%p1%o|%p1%x|%p1%X", {255}, "255|377|ff|FF"},
        {"%p1%d|%p1%o|%p1%x|%p1%X", {-1}, "-1|37777777777|ffffffff|FFFFFFFF"},
        {"%p1%d", {min32}, "-2147483648"},
        {"%p1%5d|%p1%:-5d|%p1%05d", {42}, "   42|42   |   42"},
        {"%p1%.3d|%p2%.3d|%p2%6.3d|%p2%:-6.3d|", {7, -7}, "007|-007|  -007|-007  |"},
        {"%p1%:+d|%p2%:+d|%p1% d|%p2% d|%p1%:+ d", {5, -5}, "+5|-5| 5|-5|+5"},
        {"%p1%:+5.2d", {3}, "  +03"},
        {"%p1%#o|%p1%#.3o|%p1%#.1o|%p2%#o", {8, 0}, "010|010|010|00"},
        {"%p1%#x|%p1%#X|%p2%#x|%p1%#6.4x", {26, 0}, "0x1a|0X1A|0|0x001a"},
        {"%p1%.0d|%p1%3.0x", {0}, "0|  0"},
        {"%p1%:#-8xend", {255}, "0xff    end"},
        {"%p1%10.65535d", {1}, std::string(65534, '0') + "1"},
        {"%p1%65535d", {1}, std::string(65534, ' ') + "1"},
    });
}

// With no parameters, %p1 pushes 0, so rows starting with it have one number on the stack. That is
// enough for a format but not for a two-operand operator, which is why "%p1%-5d" reports an empty
// stack. The unknown byte 0xe9 is named in the message as the UTF-8 form of that code point, c3
// a9.
TEST(ParameterizedExpansion, ErrorTexts) {
    check({
        {"%p", {}, ""},  // cut short by the end: nothing, no error
        {"%pa", {}, "bad param number", true},
        {"%p0", {}, "bad param number", true},
        {"%Pa%P1", {}, "stack is empty", true},
        {"%{1}%P1", {}, "bad variable name in %P", true},
        {"%g!", {}, "bad variable name in %g", true},
        {"%'ab", {}, "malformed character constant", true},
        {"%{2147483648}", {}, "int constant too large", true},
        {"%{99999999999}", {}, "int constant too large", true},
        {"%{-1}", {}, "bad int constant", true},
        {"%{1a}", {}, "bad int constant", true},
        {"%+", {}, "stack is empty", true},
        {"%{1}%+", {}, "stack is empty", true},
        {"%d", {}, "stack is empty", true},
        {"%c", {}, "stack is empty", true},
        {"%t", {}, "stack is empty", true},
        {"%!", {}, "stack is empty", true},
        {"%s", {}, "stack is empty", true},
        {"%p1%s", {}, "non-number on stack with %s", true},
        {"%p1%:-5s", {}, "non-number on stack with %s", true},
        {"%l", {}, "stack is empty", true},
        {"%p1%l", {}, "a non-str was used with %l", true},
        {"%p1%:q", {}, "invalid format specifier", true},
        {"%p1%5-d", {}, "invalid format specifier", true},
        {"%p1%.5.d", {}, "invalid format specifier", true},
        // "-" and "+" right after "%" are the operators, not flags.
        {"%p1%p1%-5d", {}, "5d"},
        {"%p1%p1%+5d", {}, "5d"},
        {"%p1%-5d", {}, "stack is empty", true},
        {"%p1%65536d", {}, "format width overflow", true},
        {"%p1%.65536d", {}, "format precision overflow", true},
        {"%p1%.99999999999999999999d", {}, "format precision overflow", true},
        {"%z", {}, "unrecognized format option z", true},
        {"%\xe9", {}, "unrecognized format option \xc3\xa9", true},
        // The first error wins, and nothing is written.
        {"text%z%p0", {}, "unrecognized format option z", true},
    });
}

// With a limit, an expansion that would pass it stops there with an over-limit error, whether
// the bytes come from text, padding, precision or many small pieces; one that reaches the limit
// exactly is whole. The first error still wins, and a skipped branch costs nothing.
TEST(ParameterizedExpansion, StopsAtItsOutputLimit) {
    // An output_size of 0 can mean "over the limit" because no row here expects an empty output.
    struct LimitCase {
        const char* what;
        std::string input;
        std::int32_t parameter;
        std::size_t output_size;  // 0: over the limit
    };
    // Each piece is 5 characters of input and, with 12345, 5 bytes of output. All 1000 ask for
    // 5000 bytes; the first 819 give 4095, and a final %c adds the one byte that reaches 4096.
    std::string pushes;
    for (int i = 0; i < 1000; ++i) pushes += "%p1%d";
    // The 3000 repeats of a 10-character code ask for 3000 * 65535 = 196605000 bytes, so the
    // expander has to stop early instead of measuring a finished string.
    std::string padded;
    for (int i = 0; i < 3000; ++i) padded += "%p1%65535d";
    // Signs and prefixes count toward the limit: 4096 digits with a minus sign make 4097 bytes,
    // and 4095 digits after 0x do too. The branch not taken leaves just the colour sequence for 2,
    // which is 5 bytes.
    const std::vector<LimitCase> cases = {
        {"text at the limit", std::string(4096, 't'), 0, 4096},
        {"text past the limit", std::string(4097, 't'), 0, 0},
        {"width at the limit", "%p1%4096d", 7, 4096},
        {"width past the limit", "%p1%4097d", 7, 0},
        {"the largest width", "%p1%65535d", 7, 0},
        {"precision and sign past the limit", "%p1%.4096d", -7, 0},
        {"hexadecimal prefix past the limit", "%p1%#.4095x", 7, 0},
        {"pieces reaching the limit", pushes.substr(0, 5 * 819) + "%p1%c", 12345, 4096},
        {"pieces past the limit", pushes, 12345, 0},
        {"a 30 KB string asking for 196 MB", "\x1b[3%p1%dm" + padded, 1, 0},
        {"padding in a branch not taken", "%?%p1%{6}%=%t" + padded + "%;\x1b[3%p1%dm", 2, 5},
        {"padding in the branch taken", "%?%p1%{6}%=%t" + padded + "%;\x1b[3%p1%dm", 6, 0},
    };
    for (const auto& c : cases) {
        const std::array<std::int32_t, 1> parameters{c.parameter};
        const auto result = expand_parameterized(c.input, parameters, 4096);
        if (c.output_size == 0) {
            const auto* error = std::get_if<ExpansionError>(&result);
            // This has to be an ASSERT, since the next lines dereference the pointer.
            ASSERT_NE(error, nullptr) << c.what;
            EXPECT_TRUE(error->over_limit) << c.what;
            EXPECT_EQ(error->message, "expansion longer than 4096 bytes") << c.what;
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what << show(result);
            EXPECT_EQ(std::get<std::string>(result).size(), c.output_size) << c.what;
        }
    }
    // The two inputs put the same kinds of error in opposite order, and the one met first is
    // reported. The comparison covers the flag as well as the text.
    EXPECT_EQ(expand_parameterized("%z" + padded, {}, 4096),
              (ExpansionOr{ExpansionError{"unrecognized format option z", false}}));
    EXPECT_EQ(expand_parameterized("%p1%4097d%z", {}, 4096),
              (ExpansionOr{ExpansionError{"expansion longer than 4096 bytes", true}}));
}

// The parser reports each piece once, in order, and resumes after a malformed code.
TEST(ParameterizedParser, ReportsPiecesInOrder) {
    // One list takes all three callbacks, so the order between text, codes and errors is checked
    // too, which separate lists would lose.
    struct Recorder final : ParameterizedHandler {
        std::vector<std::string> pieces;
        void text(std::string_view bytes) override {
            pieces.push_back("text " + std::string(bytes));
        }
        void code(const ParameterizedCode& c) override {
            std::string piece = "code ";
            piece.push_back(c.op);
            if (c.op == 'p' || c.op == '{' || c.op == '\'') piece += " " + std::to_string(c.number);
            if (c.op == 'P' || c.op == 'g') piece += std::string(" ") + c.variable;
            // A number format arrives as op f whatever its letter is; the letter itself is in
            // format.conversion.
            if (c.op == 'f') {
                piece += std::string(" ") + c.format.conversion + " w" +
                         std::to_string(c.format.width) + " p" +
                         std::to_string(c.format.precision) + (c.format.left ? " -" : "") +
                         (c.format.sign ? " +" : "") + (c.format.alternate ? " #" : "") +
                         (c.format.space ? " space" : "");
            }
            pieces.push_back(piece);
        }
        void error(std::string_view message) override {
            pieces.push_back("error " + std::string(message));
        }
    } recorder;
    // The character constant is reported by its code, 113 for q. After the bad "%{" the parser
    // resumes right behind those two characters, so "1x}" comes back as text. The lone % at the
    // end yields no piece at all.
    parse_parameterized("A%p3%{12}B%Px%'q'%:-+# 7.2X%{1x}%;%", recorder);
    EXPECT_EQ(recorder.pieces,
              (std::vector<std::string>{"text A", "code p 3", "code { 12", "text B", "code P x",
                                        "code ' 113", "code f X w7 p2 - + # space",
                                        "error bad int constant", "text 1x}", "code ;"}));
}

}  // namespace
}  // namespace harness
