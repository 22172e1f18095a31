// Text values in the JSON event stream.
#pragma once

#include <string>
#include <string_view>

#include "harness/core/captured_output.hpp"
#include "harness/report/block_serialiser.hpp"

namespace harness {

// Appends `text` escaped for the inside of a JSON string (no quotation marks added), byte by
// byte: `"` and `\` get a reverse solidus; 0x08, 0x09, 0x0A, 0x0C, 0x0D become \b \t \n \f \r;
// every other byte below 0x20, and 0x7F, becomes \u00XX with lowercase hexadecimal digits.
// Every other byte, multi-byte UTF-8 sequences included, is copied unchanged, in runs. The
// result is valid JSON only when `text` is valid UTF-8; callers repair captured output first.
void append_json_escaped(std::string& out, std::string_view text);

// The same, as a new string.
[[nodiscard]] std::string escape_json(std::string_view text);

// Any bytes (a test's name, a message, a captured output arriving in pieces) as the inside of a
// JSON string, in one pass: repaired to UTF-8 as repair_utf8 does, then escaped as
// append_json_escaped does, with the same result as that over the pieces joined. Appends to a
// string, or (for a large output) to a CapturedOutput, whose chunks never move.
class JsonStringWriter {
public:
    // The next piece. A character cut in two by the end of the piece waits for the next one.
    void add(std::string_view bytes, std::string& out);
    void add(std::string_view bytes, CapturedOutput& out);
    // After the last piece: a character cut short by the end becomes U+FFFD.
    void end(std::string& out);
    void end(CapturedOutput& out);

private:
    template <class Out>
    void add_to(std::string_view bytes, Out& out);
    template <class Out>
    void end_to(Out& out);

    block_serialiser::Held held_;
};

}  // namespace harness
