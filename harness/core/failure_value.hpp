// What a failure is, as a value: where it happened, the exception that ends a test body after its
// report was written, and what a failing body leaves behind. How failures are reported (thread
// names, the report's text, the checks) is the process's business: harness/process/failure.hpp.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#if !defined(__clang__)
#include <source_location>
#endif

namespace harness {

// A place in the source, as the failure report names it.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;

#if defined(__clang__)
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) {
        return {file, line, column};
    }
#else
    static constexpr SourceLocation current(
        std::source_location here = std::source_location::current()) {
        return {here.file_name(), here.line(), here.column()};
    }
#endif
};

// Ends a test body after its failure report has been written. `what()` is the message.
class TestFailure : public std::exception {
public:
    explicit TestFailure(std::string message) : message_(std::move(message)) {}
    [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
    [[nodiscard]] const std::string& message() const { return message_; }

private:
    std::string message_;
};

// What a failing body (or a thread it started) leaves behind: a text, or a value of another type
// known by its type name.
struct FailureValue {
    std::optional<std::string> text;
    std::string type_name;  // for a non-text value: its (demangled) type

    static FailureValue of_text(std::string message) { return {std::move(message), {}}; }
    static FailureValue of_type(std::string name) { return {std::nullopt, std::move(name)}; }
    // What a report says of it: its text, or for a value of another type a sentence naming it.
    [[nodiscard]] std::string message() const;
    friend bool operator==(const FailureValue&, const FailureValue&) = default;
};

}  // namespace harness
