// A terminal's compiled description (the binary terminfo format) and the reader that decodes it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/core/io_error.hpp"

namespace harness {

// The content of one compiled description. Capabilities are keyed by their short names.
struct TerminalDescription {
    std::vector<std::string> names;                             // the names section, split at "|"
    std::set<std::string, std::less<>> flags;                   // booleans present and true
    std::map<std::string, std::uint32_t, std::less<>> numbers;  // numbers present
    std::map<std::string, std::string, std::less<>> strings;    // strings present (maybe empty)

    friend bool operator==(const TerminalDescription&, const TerminalDescription&) = default;
};

// Why a description was rejected. Callers that only want colour discard it; tests read it.
struct DescriptionError {
    std::string reason;
    friend bool operator==(const DescriptionError&, const DescriptionError&) = default;
};

using DescriptionOr = std::variant<TerminalDescription, DescriptionError>;

// Pulls up to `size` bytes into `buffer`; 0 means the end of the input.
using ByteSource = std::function<IoOr<std::size_t>(char* buffer, std::size_t size)>;

// Decodes one description from a source, reading only as far as the end of the string table.
// A file that ends before a section it announces, or whose string offset points past its string
// table, is rejected like any other malformed file.
[[nodiscard]] DescriptionOr read_terminal_description(const ByteSource& source);

// Decodes a description held in memory.
[[nodiscard]] DescriptionOr read_terminal_description(std::string_view bytes);

// Opens a file and decodes it through an 8 KiB buffer. Failing to open or read it is a rejection
// whose reason is the system's message. Never blocks: anything but a regular file (a FIFO, a
// device, a directory) is rejected, and so is a file larger than 64 KiB.
[[nodiscard]] DescriptionOr read_terminal_description_file(const std::string& path);

}  // namespace harness
