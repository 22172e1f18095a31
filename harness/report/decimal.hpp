// Numbers in the machine-readable reports: durations and benchmark figures as decimals.
#pragma once

#include <string>

namespace harness {

// The shortest decimal digit string that reads back as exactly `value`, laid out positionally:
// never an exponent, no trailing zeros, no decimal point for whole values ("0", "2.5",
// "0.0015", "1500", "0.0000001", "100000000000000000000000"). Negative zero is written "0";
// a value that is not finite is written "NaN", "inf" or "-inf", which callers that need a
// number (JSON) must handle themselves.
[[nodiscard]] std::string shortest_decimal(double value);

}  // namespace harness
