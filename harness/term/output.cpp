#include "harness/term/output.hpp"

#include <unistd.h>

#include "harness/core/capture.hpp"

namespace harness {

IoResult StdoutOutput::write(std::string_view bytes) {
    return write_to_stream(STDOUT_FILENO, bytes);
}

IoResult StdoutOutput::write_pieces(std::span<const std::string_view> pieces) {
    return write_pieces_to_stream(STDOUT_FILENO, pieces);
}

IoResult Output::write_pieces(std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        if (auto error = write(piece)) return error;
    }
    return std::nullopt;
}

IoResult StdoutOutput::flush() {
    return std::nullopt;
}

IoResult StringOutput::write(std::string_view bytes) {
    text.append(bytes);
    return std::nullopt;
}

IoResult StringOutput::flush() {
    ++flushes;
    return std::nullopt;
}

IoResult write_text(Output& out, std::string_view text) {
    if (auto error = out.write(text)) return error;
    return out.flush();
}

IoResult append_coloured(std::string& line, Output& out, std::string_view word,
                         TerminalColour colour, bool coloured) {
    if (!coloured || !out.is_colour_terminal()) {
        line.append(word);
        return std::nullopt;
    }
    auto set = out.foreground_sequence(static_cast<std::uint32_t>(colour));
    if (auto* error = std::get_if<IoError>(&set)) return *error;
    auto reset = out.reset_sequence();
    if (auto* error = std::get_if<IoError>(&reset)) return *error;
    line.append(std::get<std::string>(set));
    line.append(word);
    line.append(std::get<std::string>(reset));
    return std::nullopt;
}

IoResult write_coloured(Output& out, std::string_view word, TerminalColour colour, bool coloured) {
    if (!coloured || !out.is_colour_terminal()) return write_text(out, word);
    std::string piece;
    if (auto error = append_coloured(piece, out, word, colour, coloured)) return error;
    return write_text(out, piece);
}

}  // namespace harness
