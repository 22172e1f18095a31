// The C library functions the harness defines again. An executable's definitions come before the
// C library's, so every call of these (the tests', and the libraries' they use) comes here first;
// each does what the harness needs, then hands on to the library's own (found with dlsym), or to a
// sanitizer's interceptor where one sits in between. Outside a run, and in a process forked from
// the harness, each is the library's own.
//
//   pthread_create   a thread started by a thread that runs a test belongs to the same test: it
//                    prints into the test's capture buffer, its failure fails the test, and it
//                    holds an alternate signal stack (harness/process/capture.hpp)
//   exit, quick_exit, _exit, _Exit, err, errx, verr, verrx, error (with a status
//                    that is not 0)
//                    a test that ends the process while a run is in progress: the end is claimed,
//                    standard error says which test and how, the runners end first, and the
//                    status is never one the system reads as 0 (end_run_by_request,
//                    harness/process/process_exit.hpp)
//
// Declared by the C library's own headers; nothing here is called by name.
#pragma once
