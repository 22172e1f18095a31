// The colour-capable report destination, and the decision whether to colour at all.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "harness/term/output.hpp"
#include "harness/term/terminal_description.hpp"
#include "harness/term/terminfo_search.hpp"

namespace harness {

// Standard output with the terminal's own colour sequences. Bytes pass straight to the
// descriptor, unbuffered; colour requests expand the description's strings.
class ColourTerminal final : public Output {
public:
    // `fd` is standard output except in tests.
    explicit ColourTerminal(TerminalDescription description, int fd = 1);

    IoResult write(std::string_view bytes) override;
    IoResult write_pieces(std::span<const std::string_view> pieces) override;
    // Nothing is buffered, so there is nothing to pass on.
    IoResult flush() override;
    [[nodiscard]] bool is_colour_terminal() const override { return true; }
    // Called before a coloured word. A bright colour (8 to 15) the terminal lacks falls back to
    // its normal colour; a colour still out of range writes nothing and answers false.
    IoOr<bool> set_foreground(std::uint32_t colour) override;
    // Called after a coloured word: writes the first of "sgr0", "sgr" and "op" that exists, or
    // nothing (false) when none does.
    IoOr<bool> reset_attributes() override;
    IoOr<std::string> foreground_sequence(std::uint32_t colour) override;
    IoOr<std::string> reset_sequence() override;

    [[nodiscard]] const TerminalDescription& description() const { return description_; }
    // "colors", but only when both "setaf" and "setab" exist; 0 otherwise.
    [[nodiscard]] std::uint32_t colour_count() const { return colour_count_; }

private:
    IoOr<bool> write_expansion(const std::string& capability, std::span<const std::int32_t> params);
    IoOr<std::string> expansion(const std::string& capability,
                                std::span<const std::int32_t> params) const;

    TerminalDescription description_;
    std::uint32_t colour_count_ = 0;
    int fd_;
};

// Called once when the console driver builds its report writer. Nothing when the environment
// leads to no usable description.
[[nodiscard]] std::unique_ptr<ColourTerminal> open_colour_terminal();
// The same search over an explicit environment (tests).
[[nodiscard]] std::unique_ptr<ColourTerminal> open_colour_terminal(const TerminfoEnvironment& env);

}  // namespace harness
