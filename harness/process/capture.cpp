// Per-thread routing of std::cout/std::cerr, the thread-start hook that passes a test on to the
// threads it starts, and the failure hook for failures that end the whole process.
#include "harness/process/capture.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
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

#include "harness/core/io_error.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/failure.hpp"
#include "harness/process/signal_stack.hpp"
#include "harness/process/stop_signals.hpp"

namespace harness {
namespace {

// The calling thread's test. Trivially destructible on purpose: a worker thread costs no
// registration of thread-local destructors. Threads holding it own a reference to the context.
thread_local TestContext* thread_test = nullptr;
// Set on the thread that runs the failure hook: it holds both stream locks until the process
// ends, so its own later writes (the failure report) must not wait for them.
thread_local bool holds_stream_locks = false;

// Writes all pieces in order with as few system calls as the kernel allows, retrying on EINTR
// and short writes.
IoResult write_all_pieces(int fd, std::span<const std::string_view> pieces) {
    constexpr std::size_t kMaxVectors = 64;  // well below IOV_MAX
    std::size_t first = 0;
    std::size_t offset = 0;  // bytes of pieces[first] already written
    while (true) {
        while (first < pieces.size() && offset == pieces[first].size()) {
            ++first;
            offset = 0;
        }
        if (first == pieces.size()) return std::nullopt;
        iovec vectors[kMaxVectors];
        int count = 0;
        for (std::size_t i = first; i < pieces.size() && count < static_cast<int>(kMaxVectors);
             ++i) {
            const std::string_view piece = i == first ? pieces[i].substr(offset) : pieces[i];
            if (!piece.empty())
                vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
        }
        const ssize_t written = ::writev(fd, vectors, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return last_os_error();
            // A full non-blocking descriptor: write_all_fd waits until it takes more.
            const std::string_view piece = pieces[first].substr(offset);
            if (auto error = write_all_fd(fd, piece.data(), piece.size())) return error;
            offset = pieces[first].size();
            continue;
        }
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            const std::size_t take = std::min(left, pieces[first].size() - offset);
            offset += take;
            left -= take;
            if (offset == pieces[first].size() && left > 0) {
                ++first;
                offset = 0;
            }
        }
    }
}

class RoutingStreambuf;
RoutingStreambuf& stderr_routing();
// Set at run start: stray output goes to standard error (send_stray_output_to_standard_error).
std::atomic<bool> stray_to_standard_error{false};

// The stream buffer behind std::cout (descriptor 1) and std::cerr/std::clog (descriptor 2). It
// keeps no bytes of its own: every write either lands in the calling thread's test's capture
// buffer or goes to the descriptor at once, under the stream's lock so that concurrent writes
// stay whole.
class RoutingStreambuf final : public std::streambuf {
public:
    explicit RoutingStreambuf(int fd) : fd_(fd) {}

    // Held by the failure hook until the process ends, so that nothing is written after the
    // failure report.
    std::mutex& lock() { return mutex_; }

    IoResult write_direct(std::span<const std::string_view> pieces) {
        return write_pieces(fd_, pieces);
    }

    // The same to another descriptor (stray output sent to standard error), under this stream's
    // lock.
    IoResult write_pieces(int fd, std::span<const std::string_view> pieces) {
        if (holds_stream_locks) return write_all_pieces(fd, pieces);
        const std::lock_guard<std::mutex> guard(mutex_);
        // Once the end is claimed, only the claimer writes.
        if (!may_still_write()) return std::nullopt;
        return write_all_pieces(fd, pieces);
    }

    // In a process forked from the harness, whose only thread is the one that forked: another
    // thread of the parent may have held the lock at that moment, and would never release it
    // here. It guards no data, only the order of writes, so a fresh lock loses nothing.
    void forget_lock_in_forked_child() { new (&mutex_) std::mutex; }

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char byte = traits_type::to_char_type(ch);
        return route(std::string_view(&byte, 1)) ? ch : traits_type::eof();
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        if (count <= 0) return 0;
        return route(std::string_view(bytes, static_cast<std::size_t>(count))) ? count : 0;
    }
    int sync() override { return 0; }

private:
    bool route(std::string_view bytes) {
        bool outlived_its_test = false;
        if (TestContext* test = thread_test; test != nullptr && test->captures()) {
            if (test->append(bytes)) return true;
            outlived_its_test = true;  // the test's output was taken: it has ended
        }
        const std::string_view pieces[] = {bytes};
        // Output no test takes any more, on standard output while a report owns it, goes to
        // standard error, as the runners' output does. With capture off a test prints straight
        // to standard output, as it asked to.
        const bool stray = outlived_its_test || thread_test == nullptr;
        if (fd_ == STDOUT_FILENO && stray &&
            stray_to_standard_error.load(std::memory_order_relaxed))
            return !stderr_routing().write_pieces(STDERR_FILENO, pieces).has_value();
        return !write_direct(pieces).has_value();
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

std::atomic<bool> thread_start_hook{false};
std::atomic<std::terminate_handler> previous_terminate{nullptr};

// std::terminate with capture on. Both streams are locked first, so that nothing else is written
// from here on (the run reports nothing more either: the end is claimed), then the failing
// thread's captured bytes are written, then the usual failure reporting (the handler this hook
// replaced) writes the report, ends the runners still running and ends the process.
[[noreturn]] void on_process_failure() noexcept {
    // An end claimed before (a stop signal, even one on its way; a crash) decides instead.
    if (!early_end_is_mine() && (stopping() || !claim_early_end(EarlyEnd::ProcessFailure)))
        wait_for_early_end();
    stdout_routing().lock().lock();
    stderr_routing().lock().lock();
    holds_stream_locks = true;
    if (TestContext* test = std::exchange(thread_test, nullptr); test != nullptr) {
        if (test->captures()) {
            const CapturedOutput captured = test->take_output();
            captured.for_each_piece([](std::string_view piece) {
                (void)write_all_fd(STDOUT_FILENO, piece.data(), piece.size());
            });
        }
    }
    if (const std::terminate_handler usual = previous_terminate.load()) usual();
    std::abort();  // a terminate handler never returns; this one only if it had no predecessor
}

// A thread's failure fails the test that started it while that test runs. Once the test has
// ended it can only be told: on standard error, naming the thread and the test, since no result
// will ever show it.
void record_or_report(TestContext& test, FailureValue failure) {
    const std::string message = failure.message();
    if (test.record_thread_failure(std::move(failure))) return;
    const std::string line = "error: thread '" + current_thread_name() + "', started by test '" +
                             test.test_name() + "', failed after that test had ended: " + message +
                             "\n";
    (void)write_to_stream(STDERR_FILENO, line);
}

// Hands a started thread its parent's test before running the thread's own routine, and turns
// a failure that ends the thread into a failure of the test: the report goes where the thread
// prints, the test learns of it, and the thread ends without taking the process with it.
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
    TestContext* test;  // one reference, owned by the started thread
};

void* start_in_test(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    // Test code may overflow its stack here as anywhere: the crash handler needs room of its own.
    const SignalStack signal_stack;
    thread_test = start.test;
    struct Release {
        TestContext* test;
        ~Release() {
            thread_test = nullptr;
            test->release();
        }
    } release{start.test};
    try {
        return start.routine(start.argument);
    } catch (const TestFailure& failure) {
        // A failed check wrote its report already.
        record_or_report(*start.test, FailureValue::of_text(failure.message()));
    } catch (...) {
        if (is_forced_unwinding()) throw;  // pthread_exit or cancellation: the thread ends
        FailureValue failure = current_failure_value();
        start.test->report_escaped_failure(failure.message());
        record_or_report(*start.test, std::move(failure));
    }
    return nullptr;
}

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace
}  // namespace harness

// Statically linked sanitizer runtimes (clang's default) define pthread_create weakly and keep
// their interceptor under this name; the shared runtimes that GCC uses come after the executable
// in lookup order and are found by dlsym(RTLD_NEXT) like the C library itself. The name is the
// runtime's, reserved as it is.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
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

bool TestContext::record_thread_failure(FailureValue failure) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (failures_taken_) return false;
    if (!thread_failure_) thread_failure_ = std::move(failure);
    return true;
}

std::optional<FailureValue> TestContext::take_thread_failure() {
    const std::lock_guard<std::mutex> guard(mutex_);
    failures_taken_ = true;
    return std::exchange(thread_failure_, std::nullopt);
}

void TestContext::report_escaped_failure(std::string_view message) const {
    write_failure_report(failure_report(current_thread_name(), message, test_->source_path,
                                        test_->first_line, test_->first_column));
}

TestThreadScope::TestThreadScope(TestContext& test)
    : previous_(std::exchange(thread_test, &test)) {}

TestThreadScope::~TestThreadScope() {
    thread_test = previous_;
}

TestContext* current_test() noexcept {
    return thread_test;
}

IoResult write_to_stream(int fd, std::string_view bytes) {
    const std::string_view pieces[] = {bytes};
    return write_pieces_to_stream(fd, pieces);
}

IoResult write_pieces_to_stream(int fd, std::span<const std::string_view> pieces) {
    if (fd == STDOUT_FILENO) return stdout_routing().write_direct(pieces);
    if (fd == STDERR_FILENO) return stderr_routing().write_direct(pieces);
    return write_all_pieces(fd, pieces);
}

int start_harness_thread(void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes)) return error;
    int error = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    // Past the thread-start hook, which would hand the new thread the caller's test.
    if (error == 0) error = next_pthread_create()(&thread, &attributes, routine, argument);
    ::pthread_attr_destroy(&attributes);
    return error;
}

void install_output_routing() {
    std::cout.rdbuf(&stdout_routing());
    std::cerr.rdbuf(&stderr_routing());
    std::clog.rdbuf(&stderr_routing());
}

void install_thread_start_hook() {
    install_output_routing();
    thread_start_hook.store(true);
}

void install_failure_hook() {
    // Installing twice must not make the hook its own "previous" handler.
    const std::terminate_handler replaced = std::set_terminate(&on_process_failure);
    if (replaced != &on_process_failure) previous_terminate.store(replaced);
}

void remove_failure_hook() {
    if (const std::terminate_handler usual = previous_terminate.exchange(nullptr))
        std::set_terminate(usual);
}

void reset_standard_streams() {
    for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) {
        const std::ios_base::fmtflags clean = std::ios_base::skipws | std::ios_base::dec;
        if (stream->rdstate() != std::ios_base::goodbit) stream->clear();
        // std::cerr is unit-buffered from the start; the others are not.
        const std::ios_base::fmtflags expected =
            stream == &std::cerr ? clean | std::ios_base::unitbuf : clean;
        if (stream->flags() != expected) stream->flags(expected);
        if (stream->precision() != 6) stream->precision(6);
        if (stream->width() != 0) stream->width(0);
        if (stream->fill() != ' ') stream->fill(' ');
        if (stream->exceptions() != std::ios_base::goodbit)
            stream->exceptions(std::ios_base::goodbit);
    }
}

void clear_standard_stream_errors() {
    for (std::ostream* stream : {&std::cout, &std::cerr, &std::clog}) {
        if (stream->rdstate() != std::ios_base::goodbit) stream->clear();
    }
}

void send_stray_output_to_standard_error(bool to_standard_error) {
    stray_to_standard_error.store(to_standard_error);
}

int create_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                  void* argument) noexcept {
    const PthreadCreate next = next_pthread_create();
    TestContext* const test = thread_test;
    if (test == nullptr || !thread_start_hook.load(std::memory_order_relaxed))
        return next(thread, attributes, routine, argument);
    auto* start = new (std::nothrow) ThreadStart{routine, argument, test};
    if (start == nullptr) return EAGAIN;
    test->mark_shared();
    test->retain();
    const int status = next(thread, attributes, &start_in_test, start);
    if (status != 0) {
        delete start;
        test->release();
    }
    return status;
}

void forget_test_in_forked_child() noexcept {
    // What the forked process prints goes to its standard streams, as a child's output does, not
    // into a copy of the test's buffer that nobody will read.
    thread_test = nullptr;
    holds_stream_locks = false;
    stdout_routing().forget_lock_in_forked_child();
    stderr_routing().forget_lock_in_forked_child();
}

}  // namespace harness
