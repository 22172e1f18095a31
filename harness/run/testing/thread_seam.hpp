// Stand-ins for the worker thread seam (replace_thread_spawner), and the scope that puts one in
// place for a test.
#pragma once

#include <pthread.h>

#include "harness/run/worker.hpp"

namespace harness::testing {

// Replaces the thread-creation seam for one scope.
class SpawnerScope {
public:
    explicit SpawnerScope(ThreadSpawner spawner) : previous_(replace_thread_spawner(spawner)) {}
    ~SpawnerScope() { replace_thread_spawner(previous_); }
    SpawnerScope(const SpawnerScope&) = delete;
    SpawnerScope& operator=(const SpawnerScope&) = delete;

private:
    ThreadSpawner previous_;
};

// What the seam was asked to start: the worker's routine and its argument.
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};
inline void* run_then_end_abnormally(void* raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    (void)start.routine(start.argument);
    return nullptr;
}
// A thread spawner whose threads run the worker's routine and then end as if they had failed
// after sending their result (the seam's stand-in for a worker that dies late).
inline int abnormal_end_spawner(pthread_t* thread, const pthread_attr_t* attributes,
                                void* (*routine)(void*), void* argument) {
    return ::pthread_create(thread, attributes, &run_then_end_abnormally,
                            new ThreadStart{routine, argument});
}

}  // namespace harness::testing
