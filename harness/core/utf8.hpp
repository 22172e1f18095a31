// The harness's one UTF-8 decoder. Captured output, arguments and settings are bytes; reports,
// messages and names are UTF-8 text.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>

namespace harness {

// One decoded character: its code point and the number of bytes that spell it. A length of 0
// means the bytes at that point do not start a well-formed character (overlong forms, surrogates
// and values above U+10FFFF included); `code` is then 0.
struct Utf8Character {
    char32_t code = 0;
    std::size_t length = 0;
};

// Decodes the character that starts at byte `at` (which must be inside `bytes`).
[[nodiscard]] Utf8Character decode_utf8(std::string_view bytes, std::size_t at);

// The longest prefix of `bytes` of at most `limit` bytes that ends on a character boundary; an
// ill-formed byte counts as a character of its own.
[[nodiscard]] std::size_t utf8_prefix_length(std::string_view bytes, std::size_t limit);

// Decodes `bytes` as UTF-8 and replaces every invalid sequence with U+FFFD, one replacement per
// maximal subpart of an ill-formed sequence (the substitution the Unicode standard recommends).
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// The same repair over bytes that arrive in pieces (a captured output's chunks), without joining
// them: each piece yields views of its well-formed runs, of U+FFFD (as many in a row as there
// are ill-formed sequences in a row), and of characters that straddle two pieces. Every view is
// of whole characters and stays valid as long as the pieces and the repairer do, so a writer can
// gather them into one write.
class Utf8Repairer {
public:
    using Emit = std::function<void(std::string_view)>;

    // Called for each piece in order.
    void repair_piece(std::string_view piece, const Emit& emit);
    // Called after the last piece: a character cut off by the end becomes U+FFFD.
    void finish(const Emit& emit);

private:
    std::array<char, 4> held_{};  // the start of a character the last piece ended in
    std::size_t held_size_ = 0;
    std::list<std::string> straddling_;  // characters joined from two pieces (nodes never move)
};

// Whether `bytes` is well-formed UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace harness
