#include "harness/term/output.hpp"

#include <unistd.h>

#include "harness/core/capture.hpp"

namespace harness {

IoResult StdoutOutput::write(std::string_view bytes) {
    return write_to_stream(STDOUT_FILENO, bytes);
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

IoResult write_coloured(Output& out, std::string_view word, TerminalColour colour, bool coloured) {
    const bool use_colour = coloured && out.is_colour_terminal();
    if (use_colour) {
        auto set = out.set_foreground(static_cast<std::uint32_t>(colour));
        if (auto* error = std::get_if<IoError>(&set)) return *error;
    }
    if (auto error = out.write(word)) return error;
    if (use_colour) {
        auto reset = out.reset_attributes();
        if (auto* error = std::get_if<IoError>(&reset)) return *error;
    }
    return out.flush();
}

}  // namespace harness
