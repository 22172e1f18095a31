// Input/output errors as values: every write, flush, open and launch reports one instead of
// throwing, and the console driver turns the first one into the process's final message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace harness {

// An operating-system error, kept by its error number.
struct IoError {
    int code = 0;
    // Set only for an error the harness raises itself about data it was handed (an expansion
    // error in a terminal description's string, for one); `code` is then 0. Such an error's
    // kind is "invalid data" and it describes itself as "invalid data: <message>".
    std::string message;
    // What the harness knows of an operating-system error beyond its number, said before the
    // structured form ("the runner's exit status was collected elsewhere in the process").
    std::string context;

    IoError() = default;
    explicit IoError(int error_code) : code(error_code) {}

    // An "invalid data" error carrying `text`.
    [[nodiscard]] static IoError invalid_data(std::string text) {
        IoError error;
        error.message = std::move(text);
        return error;
    }

    // The error's kind as a short phrase ("not found", "broken pipe", ...), "other" when the
    // number has no kind of its own.
    [[nodiscard]] std::string kind() const;
    // The system's message text for the number (strerror).
    [[nodiscard]] std::string system_message() const;
    // The structured diagnostic form, naming number, kind and system text:
    // "os error 2 (not found): No such file or directory", after the context if there is one.
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

// The result of an operation that yields nothing: empty on success.
using IoResult = std::optional<IoError>;

// The result of an operation that yields a value or an error.
template <class T>
using IoOr = std::variant<T, IoError>;

// The current errno as an IoError.
[[nodiscard]] IoError last_os_error();

// Writes all of `data` to the descriptor, retrying on EINTR and short writes. On a non-blocking
// descriptor that is full it waits (poll, without a time limit) until it takes more.
[[nodiscard]] IoResult write_all_fd(int fd, const void* data, std::size_t size);

}  // namespace harness
