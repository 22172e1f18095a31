#include "harness/process/signal_stack.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <new>

namespace harness {
namespace {

// Room for the crash handler and for what it hands on to (a sanitizer's report runs on it too).
constexpr std::size_t kSignalStackSize = std::size_t{64} * 1024;

}  // namespace

SignalStack::SignalStack() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    const long minimum = ::sysconf(_SC_SIGSTKSZ);
    const std::size_t size = minimum > 0
                                 ? std::max(kSignalStackSize, static_cast<std::size_t>(minimum))
                                 : kSignalStackSize;
    memory_.reset(new (std::nothrow) char[size]);
    if (!memory_) return;  // without one, a stack overflow ends the process unexplained
    stack_t ours{};
    ours.ss_sp = memory_.get();
    ours.ss_size = size;
    if (::sigaltstack(&ours, nullptr) != 0) memory_.reset();
}

SignalStack::~SignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)::sigaltstack(&off, nullptr);
}

}  // namespace harness
