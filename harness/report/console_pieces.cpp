/*
 * Builds the console report of a test run as text and hands it to an Output. Short lines are
 * composed whole in a string and written in one call, while captured output goes out as a list of
 * views, so that it need not be joined into one string first. The writers return an IoResult in
 * which an empty value means success, and they pass on the first error and stop there.
 */
#include "harness/report/console_pieces.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <string>

#include "harness/core/outcome.hpp"
#include "harness/core/utf8.hpp"

namespace harness {

// Up to 89 digits fit whatever the finite value: a sign, 309 integer digits and the point leave
// that many of the 400 characters.
std::string format_fixed(double value, int digits) {
    // Large enough for the longest fixed rendering of any finite double (309 integer digits).
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, digits);
    if (result.ec != std::errc{}) return std::string("nan");
    // to_chars writes no terminating zero, so the length comes from the returned end pointer.
    return std::string(buffer.data(), result.ptr);
}

// Only a count of 1 stays singular, so 0 gives "0 tests"; the plural is a bare "s", which the word
// must allow.
std::string count_with_noun(std::size_t count, std::string_view word) {
    std::string text = std::to_string(count);
    text += ' ';
    text += word;
    if (count != 1) text += 's';
    return text;
}

// The order decides when several flags are set: ignored hides the rest, and a test with both
// expects_build_error and build_only reads "compile fail". Empty means there is no mode to show.
std::string_view test_mode_word(const TestCase& test) {
    if (test.ignored) return {};
    if (test.expected_failure.kind != ExpectedFailure::Kind::NotExpected) return "must fail";
    if (test.expects_build_error) return "compile fail";
    if (test.build_only) return "compile";
    return {};
}

IoResult write_run_start(Output& out, std::size_t test_count,
                         std::optional<std::uint64_t> shuffle_seed) {
    std::string line = "\nrunning " + count_with_noun(test_count, "test");
    // Tests for presence, not value, so a seed of 0 is still printed.
    if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    line += '\n';
    return write_text(out, line);
}

// Appends to what `line` already holds and adds no line feed. With a width of 5, a padded "ab"
// gets three spaces before the mode or the dots.
void append_test_prefix(std::string& line, const TestCase& test, std::size_t name_width) {
    line += "test ";
    line += test.name;
    // The size check also keeps the unsigned subtraction from wrapping for a name longer than the
    // width.
    if (test.pad_name && test.name.size() < name_width)
        line.append(name_width - test.name.size(), ' ');
    const std::string_view mode = test_mode_word(test);
    if (!mode.empty()) {
        line += " - ";
        line += mode;
    }
    line += " ... ";
}

IoResult write_test_prefix(Output& out, const TestCase& test, std::size_t name_width) {
    std::string line;
    append_test_prefix(line, test, name_width);
    return write_text(out, line);
}

// The 60 seconds are fixed text; nothing is measured here, so the caller must choose the moment to
// match.
IoResult write_slow_line(Output& out, const TestCase& test) {
    return write_text(out, "test " + test.name + " has been running for over 60 seconds\n");
}

IoResult write_list_entry(Output& out, const TestCase& test, std::string_view kind) {
    std::string line = test.name + ": ";
    line += kind;
    line += '\n';
    return write_text(out, line);
}

namespace {

// "\n" and the captured output of each entry that has any, as pieces pointing into the entries
// (and into the repairer, for what it had to change), then written as one.
IoResult write_outputs(Output& out, const std::vector<CollectedOutput>& entries) {
    std::vector<std::string_view> pieces;
    std::vector<std::string> headers;
    headers.reserve(entries.size());  // the pieces point into them: no reallocation
    // Must live until write_pieces returns, because pieces may point into it.
    Utf8Repairer repairer;
    const auto add = [&pieces](std::string_view piece) { pieces.push_back(piece); };
    pieces.emplace_back("\n");
    for (const CollectedOutput& entry : entries) {
        if (entry.empty()) continue;
        headers.push_back("---- " + entry.test->name + " stdout ----\n");
        pieces.emplace_back(headers.back());
        entry.output.for_each_piece(
            [&](std::string_view bytes) { repairer.repair_piece(bytes, add); });
        // Ends this text before the note or the next entry begins, so that a character cut short
        // here is not joined to bytes that follow.
        repairer.finish(add);
        if (entry.note) {
            pieces.emplace_back("note: ");
            repairer.repair_piece(*entry.note, add);
            repairer.finish(add);
        }
        pieces.emplace_back("\n");
    }
    // Only the opening line feed was gathered, so no entry had output and nothing is written.
    if (pieces.size() == 1) return std::nullopt;
    if (auto error = out.write_pieces(pieces)) return error;
    return out.flush();
}

}  // namespace

// The title appears twice: above the outputs, in the order given, and above the sorted names,
// which include entries without output.
IoResult write_output_section(Output& out, std::string_view title,
                              const std::vector<CollectedOutput>& entries) {
    std::string title_line = "\n";
    title_line += title;
    title_line += ":\n";
    if (auto error = write_text(out, title_line)) return error;

    // The pieces are gathered before any is written, so running out of memory while gathering
    // leaves no partial output. Unwinding frees them before the note is written, and the names
    // still follow.
    try {
        if (auto error = write_outputs(out, entries)) return error;
    } catch (const std::bad_alloc&) {
        if (auto error = write_text(out, "\nnote: out of memory: the output is not shown\n"))
            return error;
    }

    std::vector<std::string_view> names;
    names.reserve(entries.size());
    for (const CollectedOutput& entry : entries) names.emplace_back(entry.test->name);
    // string_view compares bytes as unsigned char, so the order is plain byte order.
    std::sort(names.begin(), names.end());
    std::string lines = title_line;
    for (const std::string_view name : names) {
        lines += "    ";
        lines += name;
        lines += '\n';
    }
    return write_text(out, lines);
}

IoResult write_summary_line(Output& out, const RunTally& tally, bool coloured) {
    // Failures alone decide the verdict: a run in which nothing passed is still "ok".
    const bool ok = tally.failed == 0;
    std::string storage;
    ConsoleLine line(out, coloured, storage);
    line.add("\ntest result: ");
    if (auto error = line.add_coloured(ok ? "ok" : "FAILED",
                                       ok ? TerminalColour::Green : TerminalColour::Red))
        return error;
    line.add(". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
             " failed; " + std::to_string(tally.ignored) + " ignored; " +
             std::to_string(tally.measured) + " measured; " +
             std::to_string(tally.filtered_out_count) + " filtered out");
    // Without a duration the clause is left out; 1.234 seconds would read "finished in 1.23s".
    if (tally.run_duration)
        line.add("; finished in " + format_fixed(to_seconds(*tally.run_duration), 2) + "s");
    line.add("\n\n");
    return line.write();
}

}  // namespace harness
