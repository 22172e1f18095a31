// Captured output is bytes; reports show it as UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace harness {

// Decodes `bytes` as UTF-8 and replaces every invalid sequence with U+FFFD, one replacement per
// maximal subpart of an ill-formed sequence (the substitution the Unicode standard recommends).
[[nodiscard]] std::string repair_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 throughout.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace harness
