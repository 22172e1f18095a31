/*
 * Rewrites run-dependent figures in captured output as fixed placeholders, by passing the whole
 * text through a table of regular expressions, one rule after another.
 */
#include "tests/support/mask.hpp"

#include <regex>
#include <utility>

namespace test_support {

std::string mask_variable_parts(std::string text) {
    // Static, so the expressions are compiled on the first call and then reused. `$1` puts the
    // captured member name back: `"end_col": 17` becomes `"end_col": <N>`, so a renamed member
    // still shows up as a difference.
    static const std::pair<std::regex, std::string> rules[] = {
        {std::regex(R"re(finished in [0-9]+\.[0-9]{2}s)re"), "finished in <T>s"},
        {std::regex(R"re( <[0-9]+\.[0-9]{3}s>)re"), " <T>"},
        {std::regex(R"re(fixture\.cpp:[0-9]+:[0-9]+)re"), "fixture.cpp:<L>:<C>"},
        {std::regex(R"re("exec_time": [0-9.e+-]+)re"), "\"exec_time\": <T>"},
        {std::regex(R"re("(start_line|start_col|end_line|end_col)": [0-9]+)re"), "\"$1\": <N>"},
        {std::regex(R"re(time="[0-9.e+-]+")re"), "time=\"<T>\""},
        {std::regex(R"re("(median|deviation)": [0-9.]+)re"), "\"$1\": <N>"},
        {std::regex(R"re("mib_per_second": [0-9]+)re"), "\"mib_per_second\": <N>"},
        {std::regex(
             R"re( *[0-9,]+\.[0-9]{2} ns/iter \(\+/- [0-9,]+\.[0-9]{2}\)( = [0-9]+ MB/s)?)re"),
         " <FIGURES>"},
    };
    for (const auto& [pattern, replacement] : rules)
        text = std::regex_replace(text, pattern, replacement);
    return text;
}

}  // namespace test_support
