/*
 * Turns colour requests into terminal escape text and passes report bytes to a descriptor. Opening
 * loads a terminal description, counts its colours and test-expands the sixteen foregrounds and
 * the reset before handing out the object. After that, a colour number is mapped to a setaf
 * parameter, expanded from the description's string and kept in a per-object cache, from which
 * later requests are answered. An empty string means the terminal has no such sequence, while a
 * failed expansion comes back as an IoError.
 */
#include "harness/term/colour_terminal.hpp"

#include <unistd.h>
#include <array>

#include "harness/process/capture.hpp"
#include "harness/term/parameterized.hpp"

namespace harness {
namespace {

// A count of 0 makes foreground_parameter turn down every colour, so setaf is never looked up in a
// description that lacks it.
std::uint32_t count_colours(const TerminalDescription& description) {
    if (!description.strings.contains("setaf") || !description.strings.contains("setab")) return 0;
    const auto colors = description.numbers.find("colors");
    return colors == description.numbers.end() ? 0 : colors->second;
}

}  // namespace

// The count is taken from the member, not from the moved-from argument; this relies on
// description_ being declared before colour_count_.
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

std::optional<std::int32_t> ColourTerminal::foreground_parameter(std::uint32_t colour) const {
    // With 8 colours, 9 becomes 1; with 16 it stays 9. With 4 colours, 13 becomes 5, which is
    // still out of range and yields nothing.
    if (colour >= 8 && colour <= 15 && colour >= colour_count_) colour -= 8;
    if (colour >= colour_count_) return std::nullopt;
    // Wraps colours beyond the signed range; no real terminal has that many.
    return static_cast<std::int32_t>(colour);
}

const char* ColourTerminal::reset_capability() const {
    for (const char* capability : {"sgr0", "sgr", "op"}) {
        if (description_.strings.contains(capability)) return capability;
    }
    return nullptr;
}

IoOr<bool> ColourTerminal::set_foreground(std::uint32_t colour) {
    auto sequence = foreground_sequence(colour);
    if (auto* error = std::get_if<IoError>(&sequence)) return std::move(*error);
    // An empty sequence alone can't tell a missing colour from a capability that expands to
    // nothing, so the parameter is checked again.
    if (!foreground_parameter(colour)) return false;
    if (auto error = write(std::get<std::string>(sequence))) return std::move(*error);
    return true;
}

IoOr<bool> ColourTerminal::reset_attributes() {
    auto sequence = reset_sequence();
    if (auto* error = std::get_if<IoError>(&sequence)) return std::move(*error);
    if (reset_capability() == nullptr) return false;
    if (auto error = write(std::get<std::string>(sequence))) return std::move(*error);
    return true;
}

IoOr<std::string> ColourTerminal::foreground_sequence(std::uint32_t colour) {
    const auto parameter = foreground_parameter(colour);
    if (!parameter) return std::string();
    // Every line of a coloured report asks for the same few sequences: each is expanded once.
    std::optional<std::string>* cached =
        colour < foreground_cache_.size() ? &foreground_cache_[colour] : nullptr;
    if (cached != nullptr && *cached) return **cached;
    const std::array<std::int32_t, 1> parameters{*parameter};
    auto expanded = expansion("setaf", parameters);
    // Only a success is stored, so a failing expansion is tried again and reported on each
    // request.
    if (const auto* sequence = std::get_if<std::string>(&expanded); sequence && cached)
        *cached = *sequence;
    return expanded;
}

IoOr<std::string> ColourTerminal::reset_sequence() {
    if (reset_cache_) return *reset_cache_;
    const char* capability = reset_capability();
    if (capability == nullptr) return std::string();
    auto expanded = expansion(capability, {});
    if (const auto* sequence = std::get_if<std::string>(&expanded)) reset_cache_ = *sequence;
    return expanded;
}

bool ColourTerminal::sequences_fit() const {
    const auto fits = [this](const char* capability, std::span<const std::int32_t> params) {
        const auto expanded =
            expand_parameterized(description_.strings.at(capability), params, max_sequence_size);
        const auto* error = std::get_if<ExpansionError>(&expanded);
        return error == nullptr || !error->over_limit;
    };
    for (std::uint32_t colour = 0; colour < 16; ++colour) {
        const auto parameter = foreground_parameter(colour);
        // Also keeps the at() lookup valid: a parameter exists only when the colour count is above
        // 0, which requires setaf.
        if (!parameter) continue;
        const std::array<std::int32_t, 1> parameters{*parameter};
        if (!fits("setaf", parameters)) return false;
    }
    const char* reset = reset_capability();
    return reset == nullptr || fits(reset, {});
}

// The capability must exist in the description, since at() throws otherwise; callers pass setaf
// after obtaining a parameter, or a name from reset_capability.
IoOr<std::string> ColourTerminal::expansion(const std::string& capability,
                                            std::span<const std::int32_t> params) const {
    auto expanded =
        expand_parameterized(description_.strings.at(capability), params, max_sequence_size);
    if (auto* error = std::get_if<ExpansionError>(&expanded)) {
        return IoError::invalid_data(std::move(error->message));
    }
    return std::move(std::get<std::string>(expanded));
}

std::unique_ptr<ColourTerminal> open_colour_terminal() {
    return open_colour_terminal(TerminfoEnvironment::from_process());
}

std::unique_ptr<ColourTerminal> open_colour_terminal(const TerminfoEnvironment& env) {
    auto description = load_terminal_description(env);
    if (!description) return nullptr;
    auto terminal = std::make_unique<ColourTerminal>(std::move(*description));
    // Unusable as a whole: no colour at all rather than a report coloured only in part.
    if (!terminal->sequences_fit()) return nullptr;
    return terminal;
}

}  // namespace harness
