// Internal to the harness: the per-test capture buffer and the calling thread's routing into it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace harness {

// The bytes a test printed through std::cout and std::cerr, shared by the test's worker and
// every thread it starts while capture is on. No size limit.
class CaptureBuffer {
public:
    // Called by the routing stream buffer on any thread that routes into this buffer.
    void append(const char* bytes, std::size_t size) {
        const std::lock_guard<std::mutex> guard(mutex_);
        bytes_.append(bytes, size);
    }
    // A copy of everything appended so far. A thread that failed while appending released the
    // lock on its way out (or never took it), so the bytes are always there to copy.
    [[nodiscard]] std::string copy() const {
        const std::lock_guard<std::mutex> guard(mutex_);
        return bytes_;
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

// Routes the calling thread's std::cout/std::cerr output into `buffer` (none: straight to the
// descriptors) and returns the routing it replaces.
std::shared_ptr<CaptureBuffer> exchange_thread_capture(std::shared_ptr<CaptureBuffer> buffer);

// The calling thread's capture buffer, or null when its output is not routed.
[[nodiscard]] CaptureBuffer* thread_capture();

}  // namespace harness
