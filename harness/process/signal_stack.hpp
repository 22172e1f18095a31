// The alternate signal stack of a thread that runs test code.
#pragma once

#include <memory>

namespace harness {

// An alternate signal stack for the calling thread for as long as it runs, so that the crash
// handler can run on a thread that overflowed its own stack. Every thread that runs test code
// holds one (the main thread from start-up, a test's worker, the threads a test starts). Where
// the thread has one already (a sanitizer's), that one stays and nothing is allocated.
class SignalStack {
public:
    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    std::unique_ptr<char[]> memory_;
};

}  // namespace harness
