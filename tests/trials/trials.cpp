// harness_trials: a suite built on the harness whose tests treat it roughly, as real tests do
// now and then: threads a test starts fail, a test leaves the standard streams broken or
// reformatted, a test prints hundreds of megabytes, closes descriptors it does not own or ends
// the whole process while a runner (the stand-in kyn-host-e2e) is running. The project's end-to-end
// tests run it by name filter and check that each trial is reported for what it is and that the run
// goes on.
//
// The tests stay in the order they stand here, which the end-to-end tests' runs of several at once
// rely on.
// clang-format off
#include <err.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "harness/driver/entry.hpp"
#include "harness/process/failure.hpp"
#include "harness/run/registration.hpp"
#include "tests/hardware_e2e/launcher.hpp"

KYN_SUITE(in_source_order);

namespace {

using harness::TestResult;

// --- Threads the test starts --------------------------------------------------------------------

KT(child_check_fails) {
    std::cout << "child_check_fails before\n";
    std::thread worker([] { KYN_FAIL("child check failed"); });
    worker.join();
    std::cout << "child_check_fails after join\n";
    return TestResult::ok();
}

KT(child_throws_exception) {
    std::thread([] { throw std::runtime_error("child threw a runtime_error"); }).join();
    return TestResult::ok();
}

KT(child_throws_value) {
    std::thread([] { throw 7; }).join();
    return TestResult::ok();
}

KT(grandchild_check_fails) {
    std::thread([] { std::thread([] { KYN_FAIL("grandchild check failed"); }).join(); }).join();
    return TestResult::ok();
}

KT(must_fail_by_child, must_fail) {
    std::thread([] { KYN_FAIL("the child failed as planned"); }).join();
    return TestResult::ok();
}

KT(must_fail_by_child_with_needle, must_fail_with("needle")) {
    std::thread([] { KYN_FAIL("a needle in the child"); }).join();
    return TestResult::ok();
}

KT(must_fail_by_child_without_needle, must_fail_with("needle")) {
    std::thread([] { KYN_FAIL("only hay in the child"); }).join();
    return TestResult::ok();
}

KT(body_failure_counts_before_child, must_fail_with("needle")) {
    std::thread([] { KYN_FAIL("the child's needle"); }).join();
    KYN_FAIL("the body's own failure");
}

KT(passes_after) {
    std::cout << "passes_after ran\n";
    return TestResult::ok();
}

// As many milliseconds as the variable says (unset: none).
std::chrono::milliseconds asked_time(const char* variable) {
    const char* ms = std::getenv(variable);
    return std::chrono::milliseconds(ms != nullptr ? std::strtol(ms, nullptr, 10) : 0);
}

void sleep_as_asked(const char* variable) {
    std::this_thread::sleep_for(asked_time(variable));
}

// Waits, when KYN_TRIALS_GO names a file, until the file exists (for at most a minute): a test of
// these trials creates it at the moment it chooses (once a runner said it is asleep, say), so that
// what follows happens in an order that does not depend on the machine's speed.
void wait_for_go() {
    const char* go = std::getenv("KYN_TRIALS_GO");
    if (go == nullptr) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::access(go, F_OK) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// What every test that ends the process waits for first: the go file, then
// KYN_TRIALS_END_AFTER_MS milliseconds.
void wait_to_end() {
    wait_for_go();
    sleep_as_asked("KYN_TRIALS_END_AFTER_MS");
}

// Leaves a thread behind that prints a line every 20 ms for KYN_TRIALS_SLEEP_MS milliseconds.
KT(leaves_a_thread_printing) {
    const auto until = std::chrono::steady_clock::now() + asked_time("KYN_TRIALS_SLEEP_MS");
    std::thread([until] {
        while (std::chrono::steady_clock::now() < until) {
            std::cout << "stray line\n";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }).detach();
    return TestResult::ok();
}

// Sleeps KYN_TRIALS_SLEEP_MS milliseconds; with KYN_TRIALS_SLEEP_AFTER_GO set, after the go file
// (wait_for_go).
KT(sleeps_then_passes) {
    if (std::getenv("KYN_TRIALS_SLEEP_AFTER_GO") != nullptr) wait_for_go();
    sleep_as_asked("KYN_TRIALS_SLEEP_MS");
    std::cout << "sleeps_then_passes woke\n";
    return TestResult::ok();
}

// --- Standard streams ---------------------------------------------------------------------------

KT(breaks_the_streams) {
    const char* nothing = nullptr;
    std::cout << nothing;  // sets badbit
    std::cerr << nothing;
    std::cout << std::hex << std::showbase << std::uppercase;
    std::cout.precision(2);
    std::cout.fill('*');
    return TestResult::ok();
}

KT(prints_after_broken_streams) {
    std::cout << "number " << 255 << " and " << 3.14159265 << '\n';
    std::cout.width(6);
    std::cout << 42 << '\n';
    KYN_FAIL("reported although an earlier test broke std::cerr");
}

// --- Large output -------------------------------------------------------------------------------

// Prints KYN_TRIALS_MEGABYTES MiB through std::cout in 4 KiB pieces, then fails when
// KYN_TRIALS_FAIL is set.
KT(prints_megabytes) {
    const char* megabytes = std::getenv("KYN_TRIALS_MEGABYTES");
    const long count = megabytes != nullptr ? std::strtol(megabytes, nullptr, 10) : 1;
    std::string piece(4096, 'x');
    piece.back() = '\n';
    for (long i = 0; i < count * 256; ++i) std::cout.write(piece.data(), 4096);
    if (std::getenv("KYN_TRIALS_FAIL") != nullptr) return TestResult::failure("asked to fail");
    return TestResult::ok();
}

// --- Runners and early ends --------------------------------------------------------------------

// Closes every descriptor from 3 to 1023, as daemon-style code does, whoever owns them.
KT(closes_descriptors) {
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    return TestResult::ok();
}

// fork() where no exception may pass, as in code built without exceptions. Called through a
// pointer the compiler cannot see through, so that the boundary stays.
pid_t fork_where_nothing_may_throw() noexcept {
    pid_t (*volatile forker)() = &::fork;
    return forker();
}

// Registers a fork handler that throws, then forks, after KYN_TRIALS_END_AFTER_MS milliseconds:
// the exception ends the process (std::terminate) with the fork handlers that ran before it half
// done.
KT(fork_handler_throws) {
    wait_to_end();
    ::pthread_atfork([] { throw std::runtime_error("a fork handler threw"); }, nullptr, nullptr);
    const pid_t child = fork_where_nothing_may_throw();
    if (child == 0) std::_Exit(0);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return TestResult::failure("fork did not throw");
}

// Launches the stand-in runner kyn-host-e2e, which carries out the steps of
// KYN_SIM_HOST_EXCHANGE, and passes when it exits with 0.
KT(launches_runner) {
    const harness::LaunchDescription runner(KYN_TRIALS_RUNNER);
    const auto launched = runner.launch_and_wait();
    if (const auto* error = std::get_if<harness::IoError>(&launched))
        KYN_FAIL("launch the runner: " + error->describe());
    const harness::ExitStatus status = std::get<harness::ExitStatus>(launched);
    KYN_CHECK(status.success(), "the runner failed with " + status.describe());
    return TestResult::ok();
}

// Ends the whole process after KYN_TRIALS_END_AFTER_MS milliseconds, from a test thread whose
// output is captured.
KT(terminates_after_sleep) {
    std::cout << "terminates_after_sleep captured this\n";
    wait_to_end();
    std::terminate();
}

// --- Tests that end the process or fork it -----------------------------------------------------

KT(fails_plainly) {
    return TestResult::failure("failed on purpose");
}

KT(exits_with_zero) {
    wait_to_end();
    // What this trial is about: a test that ends the process while other tests run.
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
}

KT(quick_exits_with_three) {
    wait_to_end();
    std::quick_exit(3);
}

// As a failed assert() does.
KT(aborts_after_sleep) {
    wait_to_end();
    std::abort();
}

// Forks a helper that does not exec, waits until it says it is ready, stops it with SIGTERM and
// waits for it, as test code for daemons does.
KT(forks_and_stops_helper) {
    int ready[2] = {-1, -1};
    KYN_CHECK(::pipe(ready) == 0, "pipe failed");
    const pid_t helper = ::fork();
    if (helper == 0) {
        const char byte = 'r';
        (void)::write(ready[1], &byte, 1);
        while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    KYN_CHECK(helper > 0, "fork failed");
    char byte = 0;
    KYN_CHECK(::read(ready[0], &byte, 1) == 1, "the helper never said it was ready");
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(helper, SIGTERM);
    int status = 0;
    KYN_CHECK(::waitpid(helper, &status, 0) == helper, "waitpid failed");
    KYN_CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
              "the helper did not end on SIGTERM: status " + std::to_string(status));
    return TestResult::ok();
}

// Forks a helper that fails as a whole process does (std::terminate), and waits for it.
KT(forked_helper_terminates) {
    const pid_t helper = ::fork();
    if (helper == 0) std::terminate();
    KYN_CHECK(helper > 0, "fork failed");
    int status = 0;
    KYN_CHECK(::waitpid(helper, &status, 0) == helper, "waitpid failed");
    KYN_CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
              "the helper did not end by SIGABRT: status " + std::to_string(status));
    return TestResult::ok();
}

KT(ends_its_thread) {
    ::pthread_exit(nullptr);
}

// Launches the runner and, when it fails, aborts, as a test that asserts its runner's success with
// assert() does.
KT(aborts_when_its_runner_fails) {
    const harness::LaunchDescription runner(KYN_TRIALS_RUNNER);
    const auto launched = runner.launch_and_wait();
    const auto* status = std::get_if<harness::ExitStatus>(&launched);
    if (status == nullptr || !status->success()) std::abort();
    return TestResult::ok();
}

// Ends the process the way KYN_TRIALS_END_HOW says, FUNCTION:STATUS, after
// KYN_TRIALS_END_AFTER_MS milliseconds: exit, _exit, _Exit, err or errx.
KT(ends_the_process_as_asked) {
    wait_to_end();
    const char* asked = std::getenv("KYN_TRIALS_END_HOW");
    const std::string how = asked != nullptr ? asked : "exit:0";
    const std::size_t colon = how.find(':');
    const std::string function = how.substr(0, colon);
    const int status = colon == std::string::npos ? 0 : std::atoi(how.c_str() + colon + 1);
    if (function == "_exit") ::_exit(status);
    if (function == "_Exit") std::_Exit(status);
    errno = EIO;  // what err() says last
    if (function == "err") err(status, "err from a test");
    if (function == "errx") errx(status, "errx from a test");
    std::exit(status);  // NOLINT(concurrency-mt-unsafe): what this trial is about
}

// Recurses until its stack runs out, after KYN_TRIALS_END_AFTER_MS milliseconds; the bound is
// far beyond any stack, and keeps the compiler from calling the recursion infinite.
int recurse(int depth) {  // NOLINT(misc-no-recursion): running out of stack is the trial
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (depth > (1 << 30)) return frame[0];
    return recurse(depth + 1) + frame[0];
}

KT(overflows_its_stack) {
    wait_to_end();
    return TestResult::failure("survived " + std::to_string(recurse(0)) + " frames");
}

// Spins under a CPU time limit one second above what the process used so far, after
// KYN_TRIALS_END_AFTER_MS milliseconds: the kernel sends SIGXCPU when it is reached.
KT(exceeds_its_cpu_limit) {
    wait_to_end();
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    rlimit limit{};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 2);
    ::setrlimit(RLIMIT_CPU, &limit);
    volatile unsigned long spins = 0;
    while (true) {
        for (int i = 0; i < 1'000'000; ++i) spins = spins + 1;
        // A call a thread sanitizer intercepts now and then: it hands a thread its signals only
        // there.
        ::usleep(0);
    }
}

// Makes a system call its own seccomp filter traps, after KYN_TRIALS_END_AFTER_MS milliseconds:
// the kernel sends SIGSYS to its thread.
KT(trips_a_seccomp_filter) {
    wait_to_end();
    sock_filter filter[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, arch)},
        {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, AUDIT_ARCH_X86_64},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, SYS_getpriority},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_TRAP},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    KYN_CHECK(::prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0, "no_new_privs refused");
    KYN_CHECK(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program) == 0,
              "the filter was refused");
    (void)::syscall(SYS_getpriority, PRIO_PROCESS, 0);
    return TestResult::failure("the trapped call returned");
}

// Collects whatever child of the process ends, for KYN_TRIALS_SLEEP_MS milliseconds: a wait for
// any child, as careless test code does.
KT(waits_for_any_process) {
    const auto until = std::chrono::steady_clock::now() + asked_time("KYN_TRIALS_SLEEP_MS");
    while (std::chrono::steady_clock::now() < until) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED) != 0 && errno == ECHILD)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return TestResult::ok();
}

// --- A thread pool that outlives the test that started it --------------------------------------

// Started lazily by the first test that asks for it, as libraries and runtimes do; each job runs
// on its one thread while the asking test waits until it is done (or has failed).
class Pool {
public:
    static Pool& get() {
        static Pool pool;
        return pool;
    }
    void run(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = std::move(job);
        done_ = false;
        changed_.notify_all();
        changed_.wait(lock, [this] { return done_; });
    }
    // Waits until the pool's thread has ended (after a job that fails).
    void join() { thread_.join(); }

private:
    // Tells the asking test its job is over, however it ended.
    struct Done {
        Pool& pool;
        ~Done() {
            const std::lock_guard<std::mutex> guard(pool.mutex_);
            pool.done_ = true;
            pool.changed_.notify_all();
        }
    };

    Pool() : thread_([this] { serve(); }) {}
    void serve() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return static_cast<bool>(job_); });
                job = std::move(job_);
                job_ = nullptr;
            }
            const Done done{*this};
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool done_ = true;
    std::thread thread_;
};

// The pool's thread belongs to pool_starts, which starts it: the later tests' jobs print, or
// fail, after that test has ended.
KT(pool_starts) {
    Pool::get().run([] { std::cout << "pool job of pool_starts\n"; });
    return TestResult::ok();
}

KT(pool_prints_later) {
    Pool::get().run([] { std::cout << "pool job of pool_prints_later\n"; });
    return TestResult::ok();
}

KT(pool_fails_later) {
    Pool::get().run([] { KYN_FAIL("pool job of pool_fails_later failed"); });
    Pool::get().join();
    return TestResult::ok();
}

// --- The shared standard streams ----------------------------------------------------------------

// Switches std::cout to hexadecimal, and expects it to stay so for KYN_TRIALS_SLEEP_MS
// milliseconds while other tests start beside it.
KT(keeps_hex_while_others_start) {
    std::cout << std::hex;
    sleep_as_asked("KYN_TRIALS_SLEEP_MS");
    const bool hex = (std::cout.flags() & std::ios_base::basefield) == std::ios_base::hex;
    std::cout << std::dec;
    KYN_CHECK(hex, "another test's start reset std::cout's format");
    return TestResult::ok();
}

}  // namespace

// The table of the tests above, which the build writes from their KT lines.
#include "test_table.inc"

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(harness::registered_tests());
    return 0;
}
