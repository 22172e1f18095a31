// The colour-capable report destination, and the decision whether to colour at all.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
    // The longest colour or reset sequence written; asking for a longer one is an invalid-data
    // error, like any other expansion error. Real sequences are a dozen bytes; a description
    // whose strings expand to more (a 33 KB file can ask for hundreds of megabytes per word)
    // is not a terminal's.
    static constexpr std::size_t max_sequence_size = 4096;

    // `fd` is standard output except in tests.
    explicit ColourTerminal(TerminalDescription description, int fd = 1);

    IoResult write(std::string_view bytes) override;
    IoResult write_pieces(std::span<const std::string_view> pieces) override;
    // Nothing is buffered, so there is nothing to pass on.
    IoResult flush() override;
    [[nodiscard]] bool is_colour_terminal() const override { return true; }
    // The sequence that sets the foreground colour, for a line built in memory: a bright
    // colour (8 to 15) the terminal lacks falls back to its normal colour, and a colour still
    // out of range has none (empty). Expanded once and kept.
    IoOr<std::string> foreground_sequence(std::uint32_t colour) override;
    // The first of "sgr0", "sgr" and "op" that exists, or none (empty); kept likewise.
    IoOr<std::string> reset_sequence() override;

    // Test only: the reports build their lines in memory, and only the terminal's tests write
    // a sequence on its own and ask whether the terminal had one (false: nothing written), or
    // which description was found.
    IoOr<bool> set_foreground(std::uint32_t colour);
    IoOr<bool> reset_attributes();
    [[nodiscard]] const TerminalDescription& description() const { return description_; }
    // "colors", but only when both "setaf" and "setab" exist; 0 otherwise.
    [[nodiscard]] std::uint32_t colour_count() const { return colour_count_; }

    // Whether every sequence the reports can ask for (the foreground for each of the sixteen
    // colours, and the reset) expands within max_sequence_size. Decided once, when the terminal
    // is opened, so that a run is coloured throughout or not at all. Other expansion errors do
    // not count here: they surface when the sequence is asked for.
    [[nodiscard]] bool sequences_fit() const;

private:
    // The setaf parameter for a colour, or nothing when the colour writes nothing.
    [[nodiscard]] std::optional<std::int32_t> foreground_parameter(std::uint32_t colour) const;
    // The reset capability in use, or nullptr when there is none.
    [[nodiscard]] const char* reset_capability() const;
    [[nodiscard]] IoOr<std::string> expansion(const std::string& capability,
                                              std::span<const std::int32_t> params) const;

    TerminalDescription description_;
    std::uint32_t colour_count_ = 0;
    int fd_;
    std::array<std::optional<std::string>, 16> foreground_cache_;  // by colour number
    std::optional<std::string> reset_cache_;
};

// Called once when the console driver builds a report writer that colours. Nothing when the
// environment leads to no usable description, including one whose sequences do not fit.
[[nodiscard]] std::unique_ptr<ColourTerminal> open_colour_terminal();
// The same search over an explicit environment (tests).
[[nodiscard]] std::unique_ptr<ColourTerminal> open_colour_terminal(const TerminfoEnvironment& env);

}  // namespace harness
