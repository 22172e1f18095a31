// Helpers shared by the terminal tests: compiled descriptions built byte by byte, temporary
// directories, and running a shell command for its output.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "term-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes `content` at `relative`, creating the directories on the way.
    std::filesystem::path write(const std::string& relative, std::string_view content) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream stream(file, std::ios::binary);
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        return file;
    }

    // Makes a FIFO at `relative`, creating the directories on the way.
    std::filesystem::path fifo(const std::string& relative) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        if (::mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        return file;
    }

private:
    std::filesystem::path path_;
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

// Runs a shell command; returns its exit status and standard output.
inline std::pair<int, std::string> run_command(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, {}};
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), count);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

// Whether a program can be found on PATH.
inline bool have_program(const std::string& name) {
    return run_command("command -v " + shell_quote(name) + " >/dev/null 2>&1").first == 0;
}

// Compiles a terminfo source text with tic into `directory`; returns tic's exit status.
inline int compile_terminfo(const TempDir& dir, const std::string& directory,
                            const std::string& source, const std::string& options = "") {
    const auto file = dir.write("source.ti", source);
    std::filesystem::create_directories(directory);
    return run_command("tic " + options + " -o " + shell_quote(directory) + " " +
                       shell_quote(file.string()) + " 2>/dev/null")
        .first;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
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
