// Failed checks and failure reports.
//
// A failed check writes a failure report to the failing thread's standard error (std::cerr,
// which is the thread's capture buffer when its output is captured) and then ends the current
// test by throwing TestFailure, which the harness catches on the test's thread:
//
//     thread 'NAME' failed at FILE:LINE:COLUMN:
//     MESSAGE
//     note: set KYN_BACKTRACE=1 to print a stack trace
//
// The note is written on the process's first report only, and only when KYN_BACKTRACE asks for
// no trace (unset or "0"); otherwise a stack trace with demangled names follows instead.
#pragma once

#include <string>
#include <string_view>

#include "harness/core/failure_value.hpp"

namespace harness {

// The name failure reports give the calling thread: "main", a test's name, or "<unnamed>".
[[nodiscard]] const std::string& current_thread_name();
// Names the calling thread for failure reports, and for the system as far as it allows
// (the system truncates to 15 bytes; reports keep the full name).
void set_current_thread_name(std::string name);
// The same without a copy, for a worker named after its test: `name` must outlive the thread's
// use of it. Touches no thread-local object that needs destroying when the thread ends.
void set_current_thread_name_ref(const std::string& name);
// Back to "<unnamed>" (a thread that ran one test and goes on to other work).
void clear_current_thread_name();

// Writes a failure report to the calling thread's standard error: std::cerr's stream buffer,
// which is the thread's capture buffer when its test captures output. The stream's own state
// (an error flag a test left set, its format flags) plays no part.
void write_failure_report(std::string_view report);

// Inside a catch (...) block: whether what is unwinding is not a C++ exception but the forced
// unwinding of pthread_exit or a cancellation, which must be rethrown so the thread goes on
// ending. (Catching it by its own type binds a reference to nothing.)
[[nodiscard]] bool is_forced_unwinding();

// What the exception being handled is, as a failure: the text of a std::exception or of a
// thrown string, or the type name of any other value. Call inside a catch block.
[[nodiscard]] FailureValue current_failure_value();

// The whole failure report text for a thread, message and place (note or trace included, which
// marks the process's first report as written). An empty file means the place is unknown, and
// the first line then ends at "failed:".
[[nodiscard]] std::string failure_report(std::string_view thread_name, std::string_view message,
                                         std::string_view file, unsigned line, unsigned column);

// The readable name of a mangled type or function name (the mangled text when it has none).
[[nodiscard]] std::string demangle(const char* mangled);

// What the exception being handled says, for reports of failures nobody caught: its text, or
// the name of its type when it carries none.
[[nodiscard]] std::string current_exception_message();

// Writes the report to std::cerr in one piece and throws TestFailure(message).
[[noreturn]] void fail_at(std::string message, SourceLocation where);

namespace detail {
inline void check(bool condition, std::string_view message,
                  SourceLocation where = SourceLocation::current()) {
    if (!condition) fail_at(std::string(message), where);
}
[[noreturn]] inline void fail(std::string_view message,
                              SourceLocation where = SourceLocation::current()) {
    fail_at(std::string(message), where);
}
}  // namespace detail

}  // namespace harness

// KYN_CHECK(condition, message) fails the current test unless the condition holds;
// KYN_FAIL(message) fails it unconditionally. The report names the position of the macro's own
// name. GCC places a macro's source_location at the macro's name, and clang places a call's at
// the start of its callee, so each compiler gets the form that lands on that same column.
#if defined(__clang__)
#define KYN_CHECK ::harness::detail::check
#define KYN_FAIL ::harness::detail::fail
#else
#define KYN_CHECK(...) ::harness::detail::check(__VA_ARGS__)
#define KYN_FAIL(...) ::harness::detail::fail(__VA_ARGS__)
#endif
