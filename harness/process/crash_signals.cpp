#include "harness/process/crash_signals.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "harness/process/capture.hpp"
#include "harness/process/early_end.hpp"
#include "harness/process/own_process.hpp"
#include "harness/process/runners.hpp"
#include "harness/process/signal_stack.hpp"
#include "harness/process/stop_signals.hpp"

namespace harness {
namespace {

struct FatalSignal {
    int number;
    const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGSEGV, "SIGSEGV"},
    {SIGSYS, "SIGSYS"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
};
constexpr std::size_t kCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// The actions the harness replaced, put back before a signal takes its course and in a process
// forked from the harness.
struct sigaction replaced[kCount] = {};
bool installed = false;

// A line assembled without allocating, in a signal handler.
class Line {
public:
    void add(std::string_view text) {
        for (const char byte : text) {
            if (size_ < sizeof bytes_) bytes_[size_++] = byte;
        }
    }
    void add_number(int value) {
        char digits[12];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < sizeof digits);
        while (count > 0) add(std::string_view(&digits[--count], 1));
    }
    void write() const {
        std::size_t written = 0;
        while (written < size_) {
            const ssize_t got = ::write(STDERR_FILENO, bytes_ + written, size_ - written);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            written += static_cast<std::size_t>(got);
        }
    }

private:
    char bytes_[512] = {};
    std::size_t size_ = 0;
};

// "error: test 'NAME' ended the process with signal 11 (SIGSEGV)", or without a test when the
// signal came to a thread of no test (the terminal's quit key, say).
void say_what_ended_the_run(std::size_t index) {
    Line line;
    line.add("error: ");
    if (const TestContext* test = current_test(); test != nullptr) {
        line.add("test '");
        line.add(test->test_name());
        line.add("' ended the process");
    } else {
        line.add("the process was ended");
    }
    line.add(" with signal ");
    line.add_number(kFatalSignals[index].number);
    line.add(" (");
    line.add(kFatalSignals[index].name);
    line.add(")\n");
    line.write();
}

// A fault raised by the instruction that runs: it happens again when the handler returns, under
// the restored action, with its true address (what a sanitizer's report needs). Every other
// fatal signal (sent by kill or raise, or by the kernel for the terminal's quit key, a CPU or
// file size limit, a seccomp filter) must be raised again, or the process would go on.
bool repeats_on_return(int signal_number, const siginfo_t* info) {
    const bool fault = signal_number == SIGSEGV || signal_number == SIGBUS ||
                       signal_number == SIGILL || signal_number == SIGFPE;
    return fault && info != nullptr && info->si_code > 0;
}

extern "C" void on_fatal_signal(int signal_number, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    std::size_t index = 0;
    while (index < kCount && kFatalSignals[index].number != signal_number) ++index;
    if (index == kCount) return;
    // In a test's fork (before the forked-child rule ran) the runners are not its own.
    if (in_harness_process()) {
        // A stop decides, even one still on its way (the runner this test checks was killed by
        // the same Ctrl-C); so does any end claimed by another thread.
        if (!early_end_is_mine() && stopping()) wait_for_early_end();
        if (claim_early_end(EarlyEnd::Crash)) {
            say_what_ended_the_run(index);
            end_live_children_from_signal_handler();
        } else if (!early_end_is_mine()) {
            wait_for_early_end();
        }
        // The claimer's own abort (after a failure report) has nothing more to say.
    }
    ::sigaction(signal_number, &replaced[index], nullptr);
    if (!repeats_on_return(signal_number, info)) ::raise(signal_number);
    errno = saved_errno;
}

}  // namespace

void install_crash_handling() {
    if (installed) return;
    installed = true;
    note_harness_process();
    for (std::size_t i = 0; i < kCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        if (::sigaction(kFatalSignals[i].number, nullptr, &replaced[i]) != 0) continue;
        // A signal ignored at start stays ignored.
        if (replaced[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kFatalSignals[i].number, &action, nullptr);
    }
    // The main thread runs test code too (benchmarks, and tests when no thread can be started);
    // its stack lives as long as the process.
    static auto* const main_thread_stack = new SignalStack;
    (void)main_thread_stack;
}

void restore_crash_handling_in_forked_child() noexcept {
    if (!installed) return;
    for (std::size_t i = 0; i < kCount; ++i)
        ::sigaction(kFatalSignals[i].number, &replaced[i], nullptr);
}

}  // namespace harness
