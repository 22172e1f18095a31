// Helpers shared by the terminal tests: compiled descriptions built byte by byte, descriptions
// compiled by tic, bounded reads of FIFOs, and a colour terminal writing to memory.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/term/colour_terminal.hpp"
#include "tests/support/shell_command.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness::test {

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

// Runs `body`, which may open `fifo`, on a thread of its own and waits a bounded time for it.
// A body stuck opening or reading the FIFO is then released by opening and closing the FIFO's
// writing end (the body sees the end of the file), so a reader that blocks makes the test fail
// instead of hanging it. Returns the body's result, or nothing when it had to be released.
template <class Result>
std::optional<Result> finishes_unaided(const std::filesystem::path& fifo,
                                       std::function<Result()> body) {
    std::packaged_task<Result()> task(std::move(body));
    std::future<Result> result = task.get_future();
    std::thread thread(std::move(task));
    const bool unaided = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // Opens only while the body waits at the other end; that end then sees the FIFO close.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    thread.join();
    if (!unaided) return std::nullopt;
    return result.get();
}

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

// Everything a ColourTerminal writes, caught in an in-memory file.
class CapturedTerminal {
public:
    explicit CapturedTerminal(TerminalDescription description)
        : fd_(::memfd_create("captured", MFD_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("memfd_create failed");
        terminal_ = std::make_unique<ColourTerminal>(std::move(description), fd_);
    }
    CapturedTerminal(const CapturedTerminal&) = delete;
    CapturedTerminal& operator=(const CapturedTerminal&) = delete;
    ~CapturedTerminal() { ::close(fd_); }
    ColourTerminal& terminal() { return *terminal_; }

    // The bytes written since the last call.
    std::string take() {
        std::string bytes;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::pread(fd_, buffer, sizeof buffer, taken_)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
            taken_ += count;
        }
        return bytes;
    }

private:
    int fd_;
    off_t taken_ = 0;
    std::unique_ptr<ColourTerminal> terminal_;
};

}  // namespace harness::test
