#include "harness/report/console_pieces.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "harness/core/outcome.hpp"
#include "harness/core/utf8.hpp"

namespace harness {

std::string format_fixed(double value, int digits) {
    // Large enough for the longest fixed rendering of any finite double (309 integer digits).
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, digits);
    if (result.ec != std::errc{}) return std::string("nan");
    return std::string(buffer.data(), result.ptr);
}

std::string count_with_noun(std::size_t count, std::string_view word) {
    std::string text = std::to_string(count);
    text += ' ';
    text += word;
    if (count != 1) text += 's';
    return text;
}

IoResult write_run_start(Output& out, std::size_t test_count,
                         std::optional<std::uint64_t> shuffle_seed) {
    std::string line = "\nrunning " + count_with_noun(test_count, "test");
    if (shuffle_seed) line += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
    line += '\n';
    return write_text(out, line);
}

IoResult write_test_prefix(Output& out, const TestCase& test, std::size_t name_width) {
    std::string piece = "test " + test.name;
    if (test.pad_name && test.name.size() < name_width)
        piece.append(name_width - test.name.size(), ' ');
    const std::string_view mode = test_mode_word(test);
    if (!mode.empty()) {
        piece += " - ";
        piece += mode;
    }
    piece += " ... ";
    return write_text(out, piece);
}

IoResult write_slow_line(Output& out, const TestCase& test) {
    return write_text(out, "test " + test.name + " has been running for over 60 seconds\n");
}

IoResult write_list_entry(Output& out, const TestCase& test, std::string_view kind) {
    std::string piece = test.name + ": ";
    piece += kind;
    piece += '\n';
    return write_text(out, piece);
}

IoResult write_output_section(Output& out, std::string_view title,
                              const std::vector<CollectedOutput>& entries) {
    std::string title_line = "\n";
    title_line += title;
    title_line += ":\n";
    if (auto error = write_text(out, title_line)) return error;

    std::vector<std::string_view> names;
    names.reserve(entries.size());
    std::string block;
    for (const auto& [test, output] : entries) {
        names.emplace_back(test.name);
        if (output.empty()) continue;
        block += "---- " + test.name + " stdout ----\n";
        block += repair_utf8(output);
        block += '\n';
    }
    if (!block.empty()) {
        if (auto error = write_text(out, "\n")) return error;
        if (auto error = write_text(out, block)) return error;
    }

    if (auto error = write_text(out, title_line)) return error;
    // string_view compares bytes as unsigned char, so the order is plain byte order.
    std::sort(names.begin(), names.end());
    for (const auto name : names) {
        std::string piece = "    ";
        piece += name;
        piece += '\n';
        if (auto error = write_text(out, piece)) return error;
    }
    return std::nullopt;
}

IoResult write_summary_line(Output& out, const RunTally& tally, bool coloured) {
    if (auto error = write_text(out, "\ntest result: ")) return error;
    const bool ok = tally.failed == 0;
    if (auto error = write_coloured(out, ok ? "ok" : "FAILED",
                                    ok ? TerminalColour::Green : TerminalColour::Red, coloured))
        return error;
    const std::string counts = ". " + std::to_string(tally.passed) + " passed; " +
                               std::to_string(tally.failed) + " failed; " +
                               std::to_string(tally.ignored) + " ignored; " +
                               std::to_string(tally.measured) + " measured; " +
                               std::to_string(tally.filtered_out_count) + " filtered out";
    if (auto error = write_text(out, counts)) return error;
    if (tally.run_duration) {
        const std::string finished =
            "; finished in " + format_fixed(to_seconds(*tally.run_duration), 2) + "s";
        if (auto error = write_text(out, finished)) return error;
    }
    return write_text(out, "\n\n");
}

}  // namespace harness
