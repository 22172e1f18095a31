/*
 * Turns failures into text reports and writes them to standard error. A failure raised through
 * fail_at is reported on the failing thread, under that thread's name, before TestFailure is
 * thrown, so the report exists even if the exception is later caught. For an exception already in
 * flight, current_failure_value sorts it into a text or a type name, and current_exception_message
 * makes a sentence of that. The name is kept per thread, while one flag shared by the process
 * limits the backtrace hint to a single report.
 */
#include "harness/process/failure.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <typeinfo>

#include "harness/core/io_error.hpp"
#include "harness/core/settings.hpp"
#include "harness/core/utf8.hpp"

namespace harness {
namespace {

// The calling thread's name for reports: a pointer, so that a worker thread naming itself after
// its test (set_current_thread_name_ref) touches no thread-local object with a destructor. Names
// given by value live in owned_thread_name, which only such threads ever touch.
thread_local const std::string* thread_name = nullptr;
thread_local std::string owned_thread_name;
std::atomic<bool> first_report_written{false};

const std::string& unnamed() {
    static const std::string name = "<unnamed>";
    return name;
}

void set_system_thread_name(const std::string& name) {
    // The system keeps at most 15 bytes of a thread's name; cut at a character boundary.
    char cut[16];
    // 15 bytes at most leave room in the 16-byte buffer for the terminating zero.
    const std::size_t length = utf8_prefix_length(name, 15);
    std::memcpy(cut, name.data(), length);
    cut[length] = '\0';
    ::pthread_setname_np(::pthread_self(), cut);
}

bool wants_backtrace() {
    return environment_switch(backtrace_variable);
}

// "module(mangled+0x12) [0x...]" -> the demangled function name, else the raw line.
std::string demangled_frame(const char* frame) {
    const char* open = std::strchr(frame, '(');
    const char* plus = open != nullptr ? std::strchr(open, '+') : nullptr;
    // A frame without a symbol name, such as "module(+0x12) [0x...]", has its plus right after the
    // parenthesis and is returned raw.
    if (open == nullptr || plus == nullptr || plus == open + 1) return frame;
    return demangle(std::string(open + 1, plus).c_str());
}

std::string stack_trace() {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    // backtrace_symbols allocates the array and its strings as one block, so a single free
    // releases them all. When it returns null, the frames are still counted but print as
    // "<unknown>".
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                         &std::free);
    std::string trace = "stack backtrace:\n";
    for (int i = 0; i < count; ++i) {
        trace += "  " + std::to_string(i) + ": ";
        trace += symbols ? demangled_frame(symbols.get()[i]) : std::string("<unknown>");
        trace += '\n';
    }
    return trace;
}

}  // namespace

std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string current_exception_message() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "the process was ended by std::terminate";
    FailureValue failure;
    try {
        // Rethrowing makes the exception the one being handled, which the bare throw in
        // current_failure_value needs.
        std::rethrow_exception(current);
    } catch (...) {
        failure = current_failure_value();
    }
    if (failure.text) return *std::move(failure.text);
    return "an exception of type `" + failure.type_name + "` ended the process";
}

const std::string& current_thread_name() {
    return thread_name != nullptr ? *thread_name : unnamed();
}

void set_current_thread_name(std::string name) {
    set_system_thread_name(name);
    owned_thread_name = std::move(name);
    thread_name = &owned_thread_name;
}

// Only the address is kept: the string must outlive its use here, until the thread is renamed or
// its name cleared.
void set_current_thread_name_ref(const std::string& name) {
    set_system_thread_name(name);
    thread_name = &name;
}

// Affects reports only; the system's name for the thread stays as it was.
void clear_current_thread_name() {
    thread_name = nullptr;
}

// Writes to the buffer std::cerr has at that moment, so a redirected std::cerr receives the
// report; the descriptor is used only when there is no buffer.
void write_failure_report(std::string_view report) {
    if (std::streambuf* destination = std::cerr.rdbuf()) {
        (void)destination->sputn(report.data(), static_cast<std::streamsize>(report.size()));
        (void)destination->pubsync();
        return;
    }
    (void)write_all_fd(STDERR_FILENO, report.data(), report.size());
}

// Meaningful only inside a catch (...) block: with no exception being handled the type is null
// too, and the answer would be true.
bool is_forced_unwinding() {
    return abi::__cxa_current_exception_type() == nullptr;
}

// Call only while an exception is being handled, since a bare throw without one calls
// std::terminate.
FailureValue current_failure_value() {
    try {
        throw;
    } catch (const std::exception& error) {  // TestFailure included
        return FailureValue::of_text(error.what());
    } catch (const std::string& text) {
        return FailureValue::of_text(text);
    } catch (const char* text) {
        return FailureValue::of_text(text != nullptr ? text : "");
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return FailureValue::of_type(type != nullptr ? demangle(type->name())
                                                     : std::string("<unknown>"));
    }
}

std::string failure_report(std::string_view thread, std::string_view message, std::string_view file,
                           unsigned line, unsigned column) {
    std::string report = "thread '";
    report.append(thread);
    if (file.empty()) {
        report += "' failed:\n";  // nothing says where, as for std::terminate
    } else {
        report += "' failed at ";
        report.append(file);
        report += ':' + std::to_string(line) + ':' + std::to_string(column) + ":\n";
    }
    report.append(message);
    report += '\n';
    if (wants_backtrace()) {
        report += stack_trace();
        first_report_written.store(true);
    } else if (!first_report_written.exchange(true)) {
        // The exchange yields false to one caller only, so of several threads failing at once just
        // one adds the hint.
        report += "note: set KYN_BACKTRACE=1 to print a stack trace\n";
    }
    return report;
}

void fail_at(std::string message, SourceLocation where) {
    write_failure_report(
        failure_report(current_thread_name(), message, where.file, where.line, where.column));
    // The message is moved only now, as the report above still reads it.
    throw TestFailure(std::move(message));
}

}  // namespace harness
