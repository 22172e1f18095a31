// Whether this test program was built with AddressSanitizer or ThreadSanitizer, whose runtimes
// reserve more address space than a memory limit allows and run programs several times slower:
// tests scale their sizes down, or skip what cannot work, when KYN_SANITIZED is defined.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KYN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KYN_SANITIZED 1
#endif
#endif
