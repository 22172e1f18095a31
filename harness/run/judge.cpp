/*
 * Turns what happened to a test into the outcome that gets reported. judge_outcome starts from
 * Passed, weighs the body's failure against the expected one, and looks at the duration only if
 * the test still passes. judge_worker_end comes later, after the join, and can still turn a pass
 * into a failure. Both texts quoted in a mismatch message go through quoted_text, so control
 * characters in them stay visible.
 */
#include "harness/run/judge.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "harness/core/utf8.hpp"

namespace harness {
namespace {

void append_hex_escape(std::string& out, char32_t code) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "\\u{%x}", static_cast<unsigned>(code));
    out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto [code, length] = decode_utf8(text, at);
        // A length of zero marks a byte that does not decode. Stepping over just that byte keeps
        // the loop moving and lets decoding resume at the next one.
        if (length == 0) {
            append_hex_escape(out, 0xFFFD);
            ++at;
            continue;
        }
        switch (code) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (code < 0x20 || (code >= 0x7F && code < 0xA0))
                    append_hex_escape(out, code);
                else
                    out.append(text.substr(at, length));
        }
        at += length;
    }
    out += '"';
    return out;
}

TestOutcome judge_outcome(const TestCase& test, const std::optional<FailureValue>& failure,
                          const std::optional<TimeLimits>& time_limits,
                          std::optional<std::chrono::nanoseconds> duration) {
    const ExpectedFailure& expected = test.expected_failure;
    TestOutcome outcome = TestOutcome::passed();
    // A failure of kind AnyFailure matches no branch below and so leaves the outcome Passed.
    if (expected.kind == ExpectedFailure::Kind::NotExpected) {
        if (failure) outcome = TestOutcome::failed();
    } else if (!failure) {
        std::string text = "test did not fail as expected";
        if (!test.source_path.empty())
            text += " at " + test.source_path + ':' + std::to_string(test.first_line) + ':' +
                    std::to_string(test.first_column);
        outcome = TestOutcome::failed_with(std::move(text));
    } else if (expected.kind == ExpectedFailure::Kind::FailureContaining) {
        // The failure needs a text to search. An empty expected text is found in every text, so
        // then only a non-text failure is rejected here.
        if (!failure->text) {
            outcome = TestOutcome::failed_with(
                "expected a failure with a text value,\n"
                " found non-string value: `" +
                failure->type_name +
                "`\n"
                "     expected substring: " +
                quoted_text(expected.text));
        } else if (failure->text->find(expected.text) == std::string::npos) {
            outcome = TestOutcome::failed_with(
                "failure message did not contain the expected string\n"
                "    failure message: " +
                quoted_text(*failure->text) +
                "\n expected substring: " + quoted_text(expected.text));
        }
    }
    // A test that already failed keeps its own message instead of a time limit outcome. A test
    // that failed as expected counts as Passed here, so it can still exceed the limit, and a
    // duration equal to the critical threshold already does.
    if (outcome.kind == TestOutcome::Kind::Passed && time_limits && time_limits->enforce &&
        duration) {
        // Unspecified tests have fixed thresholds, which for_kind gives.
        if (*duration >= time_limits->for_kind(test.kind).critical)
            outcome = TestOutcome::time_limit_exceeded();
    }
    return outcome;
}

void judge_worker_end(bool ended_normally, FinishedTest& result) {
    // An outcome other than Passed is kept, since it already says what went wrong.
    if (!ended_normally && result.outcome.kind == TestOutcome::Kind::Passed)
        result.outcome = TestOutcome::failed_with(std::string(kFailedAfterSuccess));
}

}  // namespace harness
