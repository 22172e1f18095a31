/*
 * Sends report text to standard output and assembles coloured lines in memory. ConsoleLine
 * collects plain text, words and colour sequences in the caller's string, then hands it to the
 * Output through write_text. Errors travel back as IoResult, where an empty value means success.
 */
#include "harness/term/output.hpp"

#include <unistd.h>

#include <utility>

#include "harness/process/capture.hpp"

namespace harness {

IoResult StdoutOutput::write(std::string_view bytes) {
    return write_to_stream(STDOUT_FILENO, bytes);
}

IoResult StdoutOutput::write_pieces(std::span<const std::string_view> pieces) {
    return write_pieces_to_stream(STDOUT_FILENO, pieces);
}

IoResult Output::write_pieces(std::span<const std::string_view> pieces) {
    for (const std::string_view piece : pieces) {
        // The first failure ends the loop; earlier pieces are already out and later ones are not
        // attempted.
        if (auto error = write(piece)) return error;
    }
    return std::nullopt;
}

IoResult StdoutOutput::flush() {
    return std::nullopt;
}

IoResult write_text(Output& out, std::string_view text) {
    if (auto error = out.write(text)) return error;
    return out.flush();
}

IoResult ConsoleLine::add_coloured(std::string_view word, TerminalColour colour) {
    if (!coloured_) {
        text_.append(word);
        return std::nullopt;
    }
    auto set = out_.foreground_sequence(static_cast<std::uint32_t>(colour));
    if (auto* error = std::get_if<IoError>(&set)) return write_then(std::move(*error));
    text_.append(std::get<std::string>(set));
    text_.append(word);
    auto reset = out_.reset_sequence();
    if (auto* error = std::get_if<IoError>(&reset)) return write_then(std::move(*error));
    text_.append(std::get<std::string>(reset));
    return std::nullopt;
}

IoResult ConsoleLine::write() {
    // The text is not cleared here, so a second call would send it again; constructing the next
    // ConsoleLine on the same storage empties it.
    return write_text(out_, text_);
}

IoResult ConsoleLine::write_then(IoError error) {
    // With nothing built yet, both the write and its flush are skipped.
    if (!text_.empty()) {
        if (auto write_error = write()) return write_error;
    }
    return error;
}

IoResult write_coloured(Output& out, std::string_view word, TerminalColour colour, bool coloured) {
    std::string storage;
    ConsoleLine line(out, coloured, storage);
    if (auto error = line.add_coloured(word, colour)) return error;
    return line.write();
}

}  // namespace harness
