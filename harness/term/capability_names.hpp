// The capability names of the compiled terminal description format, one list per section, in
// the order their values are stored in a file.
#pragma once

#include <array>
#include <string_view>

namespace harness {

inline constexpr std::size_t boolean_capability_count = 44;
inline constexpr std::size_t numeric_capability_count = 39;
inline constexpr std::size_t string_capability_count = 414;

// Short names of the boolean section: the 37 standard flags, then 7 kept for the older
// two-letter terminal database's sake.
extern const std::array<std::string_view, boolean_capability_count> boolean_capability_names;
// Short names of the numeric section, in the standard order ("colors" is 13).
extern const std::array<std::string_view, numeric_capability_count> numeric_capability_names;
// Short names of the string section, in the standard order ("sgr0" is 39, "sgr" 131, "op" 297,
// "setaf" 359, "setab" 360).
extern const std::array<std::string_view, string_capability_count> string_capability_names;

}  // namespace harness
