// Feeds arbitrary bytes to the compiled-description reader and the parameterized-string
// expander. Run: terminfo_fuzz -max_total_time=180 [corpus directory]
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness/term/parameterized.hpp"
#include "harness/term/terminal_description.hpp"

namespace {

// Expansion work is bounded by the input: a width or precision of at most 65535 per code.
void expand_all(std::string_view text) {
    static constexpr std::array<std::int32_t, 9> parameters{
        1, -1, 255, 0, 2147483647, -2147483647 - 1, 7, 65536, 9};
    static_cast<void>(harness::expand_parameterized(text, parameters));
    static_cast<void>(harness::expand_parameterized(text, {}));
    // The bounded form the colour terminal uses, with a limit small enough to be met often.
    static_cast<void>(harness::expand_parameterized(text, parameters, 64));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto read = harness::read_terminal_description(bytes);
    if (const auto* description = std::get_if<harness::TerminalDescription>(&read)) {
        for (const auto& [name, value] : description->strings) expand_all(value);
    }
    // The same bytes as one parameterized string.
    expand_all(bytes);
    return 0;
}
