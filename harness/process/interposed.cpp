#include "harness/process/interposed.hpp"

#include <dlfcn.h>
#include <err.h>
#include <error.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness/process/capture.hpp"
#include "harness/process/own_process.hpp"
#include "harness/process/process_exit.hpp"

namespace harness {
namespace {

// The C library's function of that name, behind the harness's definition.
template <class Function>
Function library_function(const char* name) {
    void* const symbol = ::dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

using ExitFunction = void (*)(int);

[[noreturn]] void library_exit(int status) {
    static const auto next = library_function<ExitFunction>("exit");
    next(status);
    std::abort();  // not reached: exit does not return
}

}  // namespace
}  // namespace harness

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
    return harness::create_thread(thread, attributes, routine, argument);
}

extern "C" void exit(int status) noexcept {
    harness::end_run_by_request("exit", status);
    harness::library_exit(status);
}

extern "C" void quick_exit(int status) noexcept {
    static const auto next = harness::library_function<harness::ExitFunction>("quick_exit");
    harness::end_run_by_request("quick_exit", status);
    next(status);
    std::abort();  // not reached: quick_exit does not return
}

extern "C" void _exit(int status) {
    harness::end_run_by_request("_exit", status);
    harness::exit_immediately(status);
}

extern "C" void _Exit(int status) noexcept {
    harness::end_run_by_request("_Exit", status);
    harness::exit_immediately(status);
}

extern "C" void verr(int status, const char* format, va_list arguments) {
    // vwarn prints what err prints before it exits: the program's name, the message and errno's.
    ::vwarn(format, arguments);
    harness::end_run_by_request("err", status);
    harness::library_exit(status);
}

extern "C" void verrx(int status, const char* format, va_list arguments) {
    ::vwarnx(format, arguments);
    harness::end_run_by_request("errx", status);
    harness::library_exit(status);
}

extern "C" void err(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    verr(status, format, arguments);
}

extern "C" void errx(int status, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    verrx(status, format, arguments);
}

extern "C" void error(int status, int errnum, const char* format, ...) {
    using ErrorFunction = void (*)(int, int, const char*, ...);
    static const auto next = harness::library_function<ErrorFunction>("error");
    // The message is formatted here, because the library's own function would end the process
    // past the harness; the library then prints it (and counts it) as its own.
    std::string message;
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        // The analyzer does not see va_start through a variadic C function's definition.
        // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
        const int size = std::vsnprintf(nullptr, 0, format, arguments);
        va_end(arguments);
        if (size > 0) {
            message.resize(static_cast<std::size_t>(size) + 1);
            va_start(arguments, format);
            // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
            std::vsnprintf(message.data(), message.size(), format, arguments);
            va_end(arguments);
            message.resize(static_cast<std::size_t>(size));
        }
    }
    next(0, errnum, "%s", message.c_str());
    if (status == 0) return;
    harness::end_run_by_request("error", status);
    harness::library_exit(status);
}
