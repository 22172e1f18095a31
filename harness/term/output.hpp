// Where the report writers print: standard output, plain or through a ColourTerminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness/core/io_error.hpp"

namespace harness {

// The sixteen standard terminal colour numbers.
enum class TerminalColour : std::uint32_t {
    Black = 0,
    Red = 1,
    Green = 2,
    Yellow = 3,
    Blue = 4,
    Magenta = 5,
    Cyan = 6,
    White = 7,
    BrightBlack = 8,
    BrightRed = 9,
    BrightGreen = 10,
    BrightYellow = 11,
    BrightBlue = 12,
    BrightMagenta = 13,
    BrightCyan = 14,
    BrightWhite = 15,
};

// A report destination. Plain standard output ignores colour requests; a ColourTerminal
// (harness/term/colour_terminal.hpp) answers them with its terminal's own sequences.
class Output {
public:
    virtual ~Output() = default;

    // Writes all bytes (one write-all call; retried on EINTR and short writes).
    virtual IoResult write(std::string_view bytes) = 0;
    // Writes the pieces in order as one: on standard output under one hold of its lock and with
    // as few system calls as it takes, so that a line whose parts live in different buffers (a
    // large captured output, say) is never cut into by other output. By default, one write per
    // piece.
    virtual IoResult write_pieces(std::span<const std::string_view> pieces);
    // Passes any buffered bytes on.
    virtual IoResult flush() = 0;
    // True for a ColourTerminal only.
    [[nodiscard]] virtual bool is_colour_terminal() const { return false; }
    // The sequence that sets the foreground colour, and the one that resets all attributes, for
    // a line built in memory and written at once (ConsoleLine); empty where the destination has
    // none, as plain standard output has none.
    virtual IoOr<std::string> foreground_sequence(std::uint32_t /*colour*/) {
        return std::string();
    }
    virtual IoOr<std::string> reset_sequence() { return std::string(); }
};

// Unbuffered standard output (descriptor 1).
class StdoutOutput final : public Output {
public:
    IoResult write(std::string_view bytes) override;
    IoResult write_pieces(std::span<const std::string_view> pieces) override;
    IoResult flush() override;
};

// Writes a piece of text, then flushes.
IoResult write_text(Output& out, std::string_view text);

// Writes a coloured word: on a ColourTerminal with `coloured` true, the foreground sequence, the
// word and the reset sequence (even when there was no foreground sequence), in one write, then
// a flush; otherwise the word and a flush. When a sequence cannot be expanded, what comes before
// it is written (nothing for the foreground, the foreground and the word for the reset) and the
// error is returned.
IoResult write_coloured(Output& out, std::string_view word, TerminalColour colour, bool coloured);

// A line of a console report, built in memory and handed to the destination in one write and a
// flush, so that it reaches the terminal whole and at once. A colour sequence that cannot be
// expanded ends the line where it stands: the bytes before that sequence are written and the
// error is returned, exactly as if every piece had been written as it came.
class ConsoleLine {
public:
    // `storage` holds the line's bytes; a writer keeps it from line to line to reuse its memory.
    // It is cleared here.
    ConsoleLine(Output& out, bool coloured, std::string& storage)
        : out_(out), coloured_(coloured && out.is_colour_terminal()), text_(storage) {
        text_.clear();
    }
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    // The bytes so far, for builders that append to a string.
    [[nodiscard]] std::string& text() { return text_; }
    void add(std::string_view bytes) { text_.append(bytes); }
    // The word between the colour's foreground sequence and the reset sequence, or bare when
    // the line is not coloured. On an expansion error the line so far is written first.
    [[nodiscard]] IoResult add_coloured(std::string_view word, TerminalColour colour);
    // Writes the line and flushes.
    [[nodiscard]] IoResult write();

private:
    // Writes what was built before a failing expansion, then hands back that expansion's error
    // (or the write's, which came first).
    IoResult write_then(IoError error);

    Output& out_;
    bool coloured_;
    std::string& text_;
};

}  // namespace harness
