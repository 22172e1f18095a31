// The harness's one UTF-8 decoder. Captured output, arguments and settings are bytes; reports,
// messages and names are UTF-8 text.
#pragma once

#include <cstddef>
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

// Whether `bytes` is well-formed UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace harness
