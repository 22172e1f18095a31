# Every target of the project links kyn_warnings; the set is clean under GCC 12 and clang 14.
add_library(kyn_warnings INTERFACE)
target_compile_options(
  kyn_warnings
  INTERFACE -Wall
            -Wextra
            -Wpedantic
            -Wshadow
            -Wconversion
            -Wsign-conversion
            -Wold-style-cast
            -Wsuggest-override
            -Wnon-virtual-dtor
            -Wcast-align
            -Wnull-dereference
            -Wdouble-promotion
            -Wformat=2
            -Wimplicit-fallthrough)
# Optimised GCC 12 builds report null dereferences and overlapping copies inside standard library
# code it has inlined into ours (string concatenation, istreambuf_iterator, inserting into a
# vector of strings): false positives that come and go with its inlining decisions, not with our
# code. GCC checks null dereferences only when it optimises, so that check is left to clang.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(
    kyn_warnings
    INTERFACE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-null-dereference;-Wno-restrict>")
endif()
if(KYN_WERROR)
  target_compile_options(kyn_warnings INTERFACE -Werror)
endif()
