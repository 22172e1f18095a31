// Per-thread routing of std::cout/std::cerr, the thread-start hook that passes a test's capture
// on to the threads it starts, and the failure hook for failures that end the whole process.
#include "harness/core/capture.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <streambuf>
#include <string>
#include <typeinfo>

#include "harness/core/capture_buffer.hpp"
#include "harness/core/child_processes.hpp"
#include "harness/core/failure.hpp"
#include "harness/core/io_error.hpp"

namespace harness {
namespace {

thread_local std::shared_ptr<CaptureBuffer> active_capture;
// Set on the thread that runs the failure hook: it holds both stream locks until the process
// ends, so its own later writes (the failure report) must not wait for them.
thread_local bool holds_stream_locks = false;

// The stream buffer behind std::cout (descriptor 1) and std::cerr/std::clog (descriptor 2). It
// keeps no bytes of its own: every write either lands in the calling thread's capture buffer or
// goes to the descriptor at once, under the stream's lock so that concurrent writes stay whole.
class RoutingStreambuf final : public std::streambuf {
public:
    explicit RoutingStreambuf(int fd) : fd_(fd) {}

    // Held by the failure hook until the process ends, so that nothing is written after the
    // failure report.
    std::mutex& lock() { return mutex_; }

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char byte = traits_type::to_char_type(ch);
        return route(&byte, 1) ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count <= 0) return 0;
        return route(bytes, static_cast<std::size_t>(count)) ? count : 0;
    }
    int sync() override { return 0; }

private:
    bool route(const char* bytes, std::size_t size) {
        if (CaptureBuffer* buffer = active_capture.get()) {
            buffer->append(bytes, size);
            return true;
        }
        if (holds_stream_locks) return !write_all_fd(fd_, bytes, size).has_value();
        const std::lock_guard<std::mutex> guard(mutex_);
        return !write_all_fd(fd_, bytes, size).has_value();
    }

    int fd_;
    std::mutex mutex_;
};

// Never destroyed: threads and static destructors may print until the process ends.
RoutingStreambuf& stdout_routing() {
    static auto* const routing = new RoutingStreambuf(STDOUT_FILENO);
    return *routing;
}
RoutingStreambuf& stderr_routing() {
    static auto* const routing = new RoutingStreambuf(STDERR_FILENO);
    return *routing;
}

}  // namespace

IoResult write_to_stream(int fd, std::string_view bytes) {
    if (holds_stream_locks || (fd != STDOUT_FILENO && fd != STDERR_FILENO))
        return write_all_fd(fd, bytes.data(), bytes.size());
    RoutingStreambuf& routing = fd == STDOUT_FILENO ? stdout_routing() : stderr_routing();
    const std::lock_guard<std::mutex> guard(routing.lock());
    return write_all_fd(fd, bytes.data(), bytes.size());
}

namespace {

std::atomic<bool> thread_start_hook{false};
std::atomic<std::terminate_handler> previous_terminate{nullptr};

// std::terminate with capture on: the runners still running end first, then the failing thread's
// captured bytes, then the usual failure reporting (the handler this hook replaced), with both
// streams locked so that no other thread writes in between or after.
[[noreturn]] void on_process_failure() noexcept {
    end_live_children();
    stdout_routing().lock().lock();
    stderr_routing().lock().lock();
    holds_stream_locks = true;
    if (const std::shared_ptr<CaptureBuffer> captured = exchange_thread_capture(nullptr)) {
        const std::string bytes = captured->copy();
        (void)write_all_fd(STDOUT_FILENO, bytes.data(), bytes.size());
    }
    if (const std::terminate_handler usual = previous_terminate.load()) usual();
    const std::string report =
        failure_report(current_thread_name(), current_exception_message(), "", 0, 0);
    (void)write_all_fd(STDERR_FILENO, report.data(), report.size());
    std::abort();
}

// Hands a started thread its parent's capture buffer before running the thread's own routine.
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
    std::shared_ptr<CaptureBuffer> capture;
};

void* start_with_capture(void* raw) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    active_capture = std::move(start->capture);
    void* (*const routine)(void*) = start->routine;
    void* const argument = start->argument;
    start.reset();
    return routine(argument);
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace
}  // namespace harness

// Statically linked sanitizer runtimes (clang's default) define pthread_create weakly and keep
// their interceptor under this name; the shared runtimes that GCC uses come after the executable
// in lookup order and are found by dlsym(RTLD_NEXT) like the C library itself.
extern "C" int __interceptor_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                                            void*) __attribute__((weak));

namespace harness {
namespace {

PthreadCreate next_pthread_create() {
    static const PthreadCreate next = [] {
        if (&__interceptor_pthread_create != nullptr) return &__interceptor_pthread_create;
        void* const symbol = ::dlsym(RTLD_NEXT, "pthread_create");
        if (symbol == nullptr) std::abort();
        PthreadCreate function = nullptr;
        std::memcpy(&function, &symbol, sizeof function);
        return function;
    }();
    return next;
}

}  // namespace

std::shared_ptr<CaptureBuffer> exchange_thread_capture(std::shared_ptr<CaptureBuffer> buffer) {
    std::swap(active_capture, buffer);
    return buffer;
}

CaptureBuffer* thread_capture() {
    return active_capture.get();
}

void install_output_routing() {
    std::cout.rdbuf(&stdout_routing());
    std::cerr.rdbuf(&stderr_routing());
    std::clog.rdbuf(&stderr_routing());
}

void install_capture_hooks() {
    install_output_routing();
    thread_start_hook.store(true);
    // Installing twice must not make the hook its own "previous" handler.
    const std::terminate_handler replaced = std::set_terminate(&on_process_failure);
    if (replaced != &on_process_failure) previous_terminate.store(replaced);
}

void remove_failure_hook() {
    if (const std::terminate_handler usual = previous_terminate.exchange(nullptr))
        std::set_terminate(usual);
}

}  // namespace harness

// Every thread the process starts (std::thread, std::jthread, std::async included) comes here
// first, because the executable's definition precedes the C library's. A thread started by a
// thread whose output is captured adopts the same capture buffer; all others start unchanged.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) noexcept {
    const harness::PthreadCreate next = harness::next_pthread_create();
    if (!harness::thread_start_hook.load(std::memory_order_relaxed) || !harness::active_capture)
        return next(thread, attributes, routine, argument);
    auto* start =
        new (std::nothrow) harness::ThreadStart{routine, argument, harness::active_capture};
    if (start == nullptr) return EAGAIN;
    const int status = next(thread, attributes, &harness::start_with_capture, start);
    if (status != 0) delete start;
    return status;
}
