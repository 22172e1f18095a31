#include "harness/term/terminal_description.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "harness/core/posix.hpp"
#include "harness/core/utf8.hpp"
#include "harness/term/capability_names.hpp"

namespace harness {
namespace {

constexpr std::uint16_t magic_16bit_numbers = 0432;
constexpr std::uint16_t magic_32bit_numbers = 01036;
constexpr std::uint32_t absent_number = 0xFFFF;
constexpr std::uint16_t absent_string = 0xFFFF;
constexpr std::uint16_t empty_string = 0xFFFE;
constexpr std::size_t read_buffer_size = std::size_t{8} * 1024;
// Twice the largest description the format's own compiler writes (32 KiB with extended
// capabilities, 4 KiB without): anything bigger is not a terminal description.
constexpr std::size_t max_description_file_size = std::size_t{64} * 1024;

using Failure = std::optional<DescriptionError>;

Failure reject(std::string reason) {
    return DescriptionError{std::move(reason)};
}

// Buffers a ByteSource and hands out exact byte counts; running out early is "end of file".
class Input {
public:
    explicit Input(const ByteSource& source) : source_(source) {}

    Failure read_exact(char* out, std::size_t size) {
        while (size > 0) {
            if (position_ == filled_) {
                if (auto failure = refill()) return failure;
            }
            const std::size_t take = std::min(size, filled_ - position_);
            std::memcpy(out, buffer_.data() + position_, take);
            position_ += take;
            out += take;
            size -= take;
        }
        return std::nullopt;
    }

    Failure read_bytes(std::string& out, std::size_t size) {
        out.resize(size);
        return read_exact(out.data(), size);
    }

    Failure read_u8(std::uint8_t& value) {
        char byte = 0;
        if (auto failure = read_exact(&byte, 1)) return failure;
        value = static_cast<std::uint8_t>(byte);
        return std::nullopt;
    }

    Failure read_u16(std::uint16_t& value) {
        std::array<unsigned char, 2> bytes{};
        if (auto failure = read_exact(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
            return failure;
        }
        value = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
        return std::nullopt;
    }

    Failure read_u32(std::uint32_t& value) {
        std::array<unsigned char, 4> bytes{};
        if (auto failure = read_exact(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
            return failure;
        }
        value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                (static_cast<std::uint32_t>(bytes[2]) << 16) |
                (static_cast<std::uint32_t>(bytes[3]) << 24);
        return std::nullopt;
    }

private:
    Failure refill() {
        auto got = source_(buffer_.data(), buffer_.size());
        if (auto* error = std::get_if<IoError>(&got)) return reject(error->system_message());
        const std::size_t count = std::get<std::size_t>(got);
        if (count == 0) return reject("end of file");
        position_ = 0;
        filled_ = std::min(count, buffer_.size());
        return std::nullopt;
    }

    const ByteSource& source_;
    std::array<char, read_buffer_size> buffer_{};
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
};

// Reads one signed header field: -1 stands for 0, anything below -1 is malformed.
Failure read_length_field(Input& input, std::size_t& length) {
    std::uint16_t raw = 0;
    if (auto failure = input.read_u16(raw)) return failure;
    const auto value = static_cast<std::int16_t>(raw);
    if (value < -1) return reject("incompatible file: length fields must be  >= -1");
    length = value == -1 ? 0 : static_cast<std::size_t>(value);
    return std::nullopt;
}

std::string octal(std::uint16_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7U)));
        value = static_cast<std::uint16_t>(value >> 3U);
    } while (value != 0);
    return digits;
}

std::vector<std::string> split_names(std::string_view text) {
    std::vector<std::string> names;
    while (true) {
        const auto bar = text.find('|');
        names.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos) return names;
        text.remove_prefix(bar + 1);
    }
}

Failure read_description(Input& input, TerminalDescription& description) {
    std::uint16_t magic = 0;
    if (auto failure = input.read_u16(magic)) return failure;
    if (magic != magic_16bit_numbers && magic != magic_32bit_numbers) {
        return reject("invalid magic number, found " + octal(magic));
    }
    const bool wide_numbers = magic == magic_32bit_numbers;

    std::size_t names_size = 0;
    std::size_t flag_count = 0;
    std::size_t number_count = 0;
    std::size_t string_count = 0;
    std::size_t table_size = 0;
    for (std::size_t* field :
         {&names_size, &flag_count, &number_count, &string_count, &table_size}) {
        if (auto failure = read_length_field(input, *field)) return failure;
    }
    if (names_size == 0) {
        return reject("incompatible file: names field must be at least 1 byte wide");
    }
    if (flag_count > boolean_capability_count) {
        return reject("incompatible file: more booleans than expected");
    }
    if (number_count > numeric_capability_count) {
        return reject("incompatible file: more numbers than expected");
    }
    if (string_count > string_capability_count) {
        return reject("incompatible file: more string offsets than expected");
    }

    std::string names;
    if (auto failure = input.read_bytes(names, names_size - 1)) return failure;
    if (!is_valid_utf8(names)) return reject("input not utf-8");
    description.names = split_names(names);
    std::uint8_t terminator = 0;
    if (auto failure = input.read_u8(terminator)) return failure;
    if (terminator != 0) {
        return reject("incompatible file: missing null terminator for names section");
    }

    for (std::size_t i = 0; i < flag_count; ++i) {
        std::uint8_t value = 0;
        if (auto failure = input.read_u8(value)) return failure;
        if (value == 1) description.flags.emplace(boolean_capability_names[i]);
    }
    // Numbers start on an even offset counted from the end of the header.
    if ((names_size + flag_count) % 2 != 0) {
        std::uint8_t padding = 0;
        if (auto failure = input.read_u8(padding)) return failure;
    }

    for (std::size_t i = 0; i < number_count; ++i) {
        std::uint32_t value = 0;
        if (wide_numbers) {
            if (auto failure = input.read_u32(value)) return failure;
        } else {
            std::uint16_t narrow = 0;
            if (auto failure = input.read_u16(narrow)) return failure;
            value = narrow;
        }
        // Only 0xFFFF means "absent", in both widths: an all-ones 32-bit value is a number.
        if (value != absent_number) description.numbers.emplace(numeric_capability_names[i], value);
    }

    if (string_count == 0) return std::nullopt;
    std::vector<std::uint16_t> offsets(string_count);
    for (auto& offset : offsets) {
        if (auto failure = input.read_u16(offset)) return failure;
    }
    std::string table;
    if (auto failure = input.read_bytes(table, table_size)) return failure;
    for (std::size_t i = 0; i < string_count; ++i) {
        const std::uint16_t offset = offsets[i];
        if (offset == absent_string) continue;
        std::string value;
        if (offset != empty_string) {
            // An offset at or past the table's end finds no terminating 0 byte inside the table,
            // which is the same fault as a string that runs off the table's end.
            const auto end = offset < table.size() ? table.find('\0', offset) : std::string::npos;
            if (end == std::string::npos)
                return reject("invalid file: missing NUL in string_table");
            value = table.substr(offset, end - offset);
        }
        description.strings.emplace(string_capability_names[i], std::move(value));
    }
    // Anything after the string table (the extended capabilities) is deliberately not read.
    return std::nullopt;
}

}  // namespace

DescriptionOr read_terminal_description(const ByteSource& source) {
    Input input(source);
    TerminalDescription description;
    if (auto failure = read_description(input, description)) return std::move(*failure);
    return description;
}

DescriptionOr read_terminal_description(std::string_view bytes) {
    const ByteSource source = [&bytes](char* buffer, std::size_t size) -> IoOr<std::size_t> {
        const std::size_t count = std::min(size, bytes.size());
        if (count > 0) std::memcpy(buffer, bytes.data(), count);
        bytes.remove_prefix(count);
        return count;
    };
    return read_terminal_description(source);
}

DescriptionOr read_terminal_description_file(const std::string& path) {
    // The search takes the first path that exists, whatever it is, and every run and listing
    // reads it. Opening without blocking, and reading only a regular file of a plausible size,
    // keeps a FIFO, a terminal device or a huge file there from stalling or swamping the harness.
    // Read-only: nothing is lost when the close is not checked.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return DescriptionError{last_os_error().system_message()};
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return DescriptionError{last_os_error().system_message()};
    if (S_ISDIR(status.st_mode)) return DescriptionError{IoError{EISDIR}.system_message()};
    if (!S_ISREG(status.st_mode)) return DescriptionError{"not a regular file"};
    if (static_cast<std::uintmax_t>(status.st_size) > max_description_file_size)
        return DescriptionError{IoError{EFBIG}.system_message()};
    // A file that grows while it is read still yields no more than the bound.
    std::size_t left = max_description_file_size;
    const ByteSource source = [&file, &left](char* buffer, std::size_t size) -> IoOr<std::size_t> {
        const ssize_t count =
            retry_on_interrupt([&] { return ::read(file.get(), buffer, std::min(size, left)); });
        if (count < 0) return last_os_error();
        left -= static_cast<std::size_t>(count);
        return static_cast<std::size_t>(count);
    };
    return read_terminal_description(source);
}

}  // namespace harness
