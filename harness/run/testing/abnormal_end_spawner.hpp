// A stand-in for the worker thread seam, for the tests of a worker that dies late.
#pragma once

#include <pthread.h>

namespace harness::testing {

// A thread spawner whose threads run the worker's routine and then end as if they had failed
// after sending their result (the seam's stand-in for a worker that dies late).
struct Routine {
    void* (*routine)(void*);
    void* argument;
};
inline void* run_then_end_abnormally(void* raw) {
    const Routine routine = *static_cast<Routine*>(raw);
    delete static_cast<Routine*>(raw);
    (void)routine.routine(routine.argument);
    return nullptr;
}
inline int abnormal_end_spawner(pthread_t* thread, const pthread_attr_t* attributes,
                                void* (*routine)(void*), void* argument) {
    return ::pthread_create(thread, attributes, &run_then_end_abnormally,
                            new Routine{routine, argument});
}

}  // namespace harness::testing
