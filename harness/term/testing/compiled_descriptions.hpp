// Compiled terminal descriptions for the terminal tests: built byte by byte, with every field
// under the test's control, or compiled from a source text by tic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/shell_command.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness::testing {

// Writes a compiled description the way the format lays it out, with every field under the
// test's control (so malformed variants are one assignment away).
struct DescriptionBytes {
    bool wide_numbers = false;
    std::string names = "dumb|test terminal";
    std::vector<std::uint8_t> flags;
    std::vector<std::uint32_t> numbers;  // 0xFFFF is "absent"
    std::vector<std::uint16_t> offsets;  // string offsets into `table`
    std::string table;
    std::string trailer;  // bytes after the string table (an extended section)

    // Header fields as written; empty means "the true size".
    std::optional<std::int16_t> names_size, flag_count, number_count, string_count, table_size;
    std::optional<std::uint16_t> magic;

    // Appends a string (with its 0 byte) to the table and sets the offset at `index`.
    DescriptionBytes& string(std::size_t index, std::string_view value) {
        if (offsets.size() <= index) offsets.resize(index + 1, 0xFFFF);
        offsets[index] = static_cast<std::uint16_t>(table.size());
        table.append(value);
        table.push_back('\0');
        return *this;
    }
    DescriptionBytes& number(std::size_t index, std::uint32_t value) {
        if (numbers.size() <= index) numbers.resize(index + 1, 0xFFFF);
        numbers[index] = value;
        return *this;
    }

    [[nodiscard]] std::string bytes() const {
        std::string out;
        auto u16 = [&out](std::uint32_t v) {
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>((v >> 8) & 0xFF));
        };
        auto i16 = [&u16](std::int64_t v) { u16(static_cast<std::uint32_t>(v) & 0xFFFF); };
        u16(magic.value_or(wide_numbers ? 01036 : 0432));
        i16(names_size.value_or(static_cast<std::int16_t>(names.size() + 1)));
        i16(flag_count.value_or(static_cast<std::int16_t>(flags.size())));
        i16(number_count.value_or(static_cast<std::int16_t>(numbers.size())));
        i16(string_count.value_or(static_cast<std::int16_t>(offsets.size())));
        i16(table_size.value_or(static_cast<std::int16_t>(table.size())));
        out += names;
        out.push_back('\0');
        for (auto flag : flags) out.push_back(static_cast<char>(flag));
        if ((names.size() + 1 + flags.size()) % 2 != 0) out.push_back('\0');
        for (auto value : numbers) {
            u16(value & 0xFFFF);
            if (wide_numbers) u16(value >> 16);
        }
        for (auto offset : offsets) u16(offset);
        out += table;
        out += trailer;
        return out;
    }
};

// Compiles a terminfo source text with tic into `directory`; returns tic's exit status.
inline int compile_terminfo(const test_support::TempDir& dir, const std::string& directory,
                            const std::string& source, const std::string& options = "") {
    const auto file = dir.write("source.ti", source);
    std::filesystem::create_directories(directory);
    return test_support::run_command("tic " + options + " -o " +
                                     test_support::shell_quote(directory) + " " +
                                     test_support::shell_quote(file.string()) + " 2>/dev/null")
        .status;
}

}  // namespace harness::testing
