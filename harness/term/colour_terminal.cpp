#include "harness/term/colour_terminal.hpp"

#include <unistd.h>
#include <array>

#include "harness/core/capture.hpp"
#include "harness/term/parameterized.hpp"

namespace harness {
namespace {

std::uint32_t count_colours(const TerminalDescription& description) {
    if (!description.strings.contains("setaf") || !description.strings.contains("setab")) return 0;
    const auto colors = description.numbers.find("colors");
    return colors == description.numbers.end() ? 0 : colors->second;
}

}  // namespace

ColourTerminal::ColourTerminal(TerminalDescription description, int fd)
    : description_(std::move(description)), colour_count_(count_colours(description_)), fd_(fd) {}

IoResult ColourTerminal::write(std::string_view bytes) {
    return write_to_stream(fd_, bytes);
}

IoResult ColourTerminal::write_pieces(std::span<const std::string_view> pieces) {
    return write_pieces_to_stream(fd_, pieces);
}

IoResult ColourTerminal::flush() {
    return std::nullopt;
}

IoOr<bool> ColourTerminal::set_foreground(std::uint32_t colour) {
    if (colour >= 8 && colour <= 15 && colour >= colour_count_) colour -= 8;
    if (colour >= colour_count_) return false;
    // Wraps colours beyond the signed range; no real terminal has that many.
    const std::array<std::int32_t, 1> parameters{static_cast<std::int32_t>(colour)};
    return write_expansion("setaf", parameters);
}

IoOr<bool> ColourTerminal::reset_attributes() {
    for (const char* capability : {"sgr0", "sgr", "op"}) {
        if (description_.strings.contains(capability)) return write_expansion(capability, {});
    }
    return false;
}

IoOr<std::string> ColourTerminal::foreground_sequence(std::uint32_t colour) {
    if (colour >= 8 && colour <= 15 && colour >= colour_count_) colour -= 8;
    if (colour >= colour_count_) return std::string();
    const std::array<std::int32_t, 1> parameters{static_cast<std::int32_t>(colour)};
    return expansion("setaf", parameters);
}

IoOr<std::string> ColourTerminal::reset_sequence() {
    for (const char* capability : {"sgr0", "sgr", "op"}) {
        if (description_.strings.contains(capability)) return expansion(capability, {});
    }
    return std::string();
}

IoOr<std::string> ColourTerminal::expansion(const std::string& capability,
                                            std::span<const std::int32_t> params) const {
    auto expanded = expand_parameterized(description_.strings.at(capability), params);
    if (auto* error = std::get_if<ExpansionError>(&expanded)) {
        return IoError::invalid_data(std::move(error->message));
    }
    return std::move(std::get<std::string>(expanded));
}

IoOr<bool> ColourTerminal::write_expansion(const std::string& capability,
                                           std::span<const std::int32_t> params) {
    auto expanded = expansion(capability, params);
    if (auto* error = std::get_if<IoError>(&expanded)) return std::move(*error);
    if (auto error = write(std::get<std::string>(expanded))) return std::move(*error);
    return true;
}

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    return open_colour_terminal(TerminfoEnvironment::from_process());
}

std::unique_ptr<ColourTerminal> open_colour_terminal(const TerminfoEnvironment& env) {
    auto description = load_terminal_description(env);
    if (!description) return nullptr;
    return std::make_unique<ColourTerminal>(std::move(*description));
}

}  // namespace harness
