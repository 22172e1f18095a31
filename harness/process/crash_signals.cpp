#include "harness/process/crash_signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "harness/process/capture.hpp"
#include "harness/process/child_processes.hpp"
#include "harness/process/early_end.hpp"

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

// A message assembled without allocating, in a signal handler.
class Message {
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
    Message message;
    message.add("error: ");
    if (const TestContext* test = current_test(); test != nullptr) {
        message.add("test '");
        message.add(test->test_name());
        message.add("' ended the process");
    } else {
        message.add("the process was ended");
    }
    message.add(" with signal ");
    message.add_number(kFatalSignals[index].number);
    message.add(" (");
    message.add(kFatalSignals[index].name);
    message.add(")\n");
    message.write();
}

extern "C" void on_fatal_signal(int signal_number, siginfo_t* info, void* /*context*/) {
    const int saved_errno = errno;
    std::size_t index = 0;
    while (index < kCount && kFatalSignals[index].number != signal_number) ++index;
    if (index == kCount) return;
    // In a test's fork (before it put the actions back) the runners are not its own.
    if (in_harness_process()) {
        // The harness's own abort after a failure report claimed the end already: nothing to
        // say.
        if (claim_early_end(EarlyEnd::Crash)) say_what_ended_the_run(index);
        end_live_children_from_signal_handler();
    }
    ::sigaction(signal_number, &replaced[index], nullptr);
    // A signal that was sent (kill, raise, abort) is sent again, to be taken under the restored
    // action once this handler returns; a fault happens again when its instruction runs again.
    if (info == nullptr || info->si_code <= 0) ::raise(signal_number);
    errno = saved_errno;
}

extern "C" void restore_crash_handling_in_forked_child() {
    for (std::size_t i = 0; i < kCount; ++i)
        ::sigaction(kFatalSignals[i].number, &replaced[i], nullptr);
}

}  // namespace

void install_crash_handling() {
    if (installed) return;
    installed = true;
    note_harness_process();
    ::pthread_atfork(nullptr, nullptr, restore_crash_handling_in_forked_child);
    for (std::size_t i = 0; i < kCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        if (::sigaction(kFatalSignals[i].number, nullptr, &replaced[i]) != 0) continue;
        // A signal ignored at start stays ignored.
        if (replaced[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kFatalSignals[i].number, &action, nullptr);
    }
}

}  // namespace harness
