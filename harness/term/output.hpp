// Where the report writers print: standard output, plain or through a ColourTerminal.
#pragma once

#include <cstdint>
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
    // Passes any buffered bytes on.
    virtual IoResult flush() = 0;
    // True for a ColourTerminal only.
    [[nodiscard]] virtual bool is_colour_terminal() const { return false; }
    // Writes the sequence that sets the foreground colour; false when nothing was written.
    virtual IoOr<bool> set_foreground(std::uint32_t /*colour*/) { return false; }
    // Writes the sequence that resets all attributes; false when nothing was written.
    virtual IoOr<bool> reset_attributes() { return false; }
};

// Unbuffered standard output (descriptor 1).
class StdoutOutput final : public Output {
public:
    IoResult write(std::string_view bytes) override;
    IoResult flush() override;
};

// Collects everything in memory; for tests of the writers.
class StringOutput final : public Output {
public:
    IoResult write(std::string_view bytes) override;
    IoResult flush() override;

    std::string text;         // every byte written
    std::size_t flushes = 0;  // number of flush calls
};

// Writes a piece of text, then flushes.
IoResult write_text(Output& out, std::string_view text);

// Writes a coloured word: on a ColourTerminal with `coloured` true, set the foreground, write
// the word, reset the attributes (even when setting wrote nothing), flush; otherwise write the
// word and flush.
IoResult write_coloured(Output& out, std::string_view word, TerminalColour colour, bool coloured);

}  // namespace harness
