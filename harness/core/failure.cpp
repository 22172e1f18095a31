/*
 * Turns a failed check or an uncaught exception into text for a report, and ends either the test
 * body or the process. Both endings build their text through failure_report: fail_at prints it and
 * throws TestFailure to unwind the body, while stop_harness writes it to standard error and exits.
 * The thread name is kept per thread, so a report names the thread that failed. One process-wide
 * flag limits the backtrace hint to a single report.
 */
#include "harness/core/failure.hpp"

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
#include <typeinfo>

#include "harness/core/io_error.hpp"
#include "harness/core/process_exit.hpp"
#include "harness/core/settings.hpp"
#include "harness/core/utf8.hpp"

namespace harness {
namespace {

thread_local std::string thread_name = "<unnamed>";
std::atomic<bool> first_report_written{false};

bool wants_backtrace() {
    return environment_switch(backtrace_variable);
}

// "module(mangled+0x12) [0x...]" -> the demangled function name, else the raw line.
std::string demangled_frame(const char* frame) {
    // For `app(_Z3foov+0x12) [0x4011]` the text between `(` and `+` is `_Z3foov`, which demangles
    // to `foo()`. A frame without a symbol, such as `app(+0x12)`, has `+` right after `(` and is
    // returned whole.
    const char* open = std::strchr(frame, '(');
    const char* plus = open != nullptr ? std::strchr(open, '+') : nullptr;
    if (open == nullptr || plus == nullptr || plus == open + 1) return frame;
    return demangle(std::string(open + 1, plus).c_str());
}

std::string stack_trace() {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    // The array and its strings are one allocation, so a single free releases them. The result is
    // null when memory runs out, and the frames then print as `<unknown>`.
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
    // When demangling fails, the caller gets its input back unchanged.
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

std::string current_exception_message() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return "the process was ended by std::terminate";
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again and sorted by the
        // handlers below.
        std::rethrow_exception(current);
    } catch (const std::exception& error) {  // TestFailure included
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? text : "";
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return "an exception of type `" +
               (type != nullptr ? demangle(type->name()) : std::string("<unknown>")) +
               "` ended the process";
    }
}

const std::string& current_thread_name() {
    return thread_name;
}

void set_current_thread_name(std::string name) {
    // The system keeps at most 15 bytes of a thread's name; cut at a character boundary.
    const std::size_t cut = utf8_prefix_length(name, 15);
    ::pthread_setname_np(::pthread_self(), name.substr(0, cut).c_str());
    thread_name = std::move(name);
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
        // The exchange returns the old value, so of several threads failing at once only one sees
        // false and adds the note.
        report += "note: set KYN_BACKTRACE=1 to print a stack trace\n";
    }
    return report;
}

void fail_at(std::string message, SourceLocation where) {
    std::cerr << failure_report(current_thread_name(), message, where.file, where.line,
                                where.column)
              << std::flush;
    // The message is moved only now, because the report above still reads it.
    throw TestFailure(std::move(message));
}

void stop_harness(const std::string& message, SourceLocation where) {
    const std::string report =
        failure_report(current_thread_name(), message, where.file, where.line, where.column);
    (void)write_all_fd(STDERR_FILENO, report.data(), report.size());
    exit_process(kExitFailure);
}

}  // namespace harness
