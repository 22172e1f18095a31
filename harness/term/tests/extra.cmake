# Terminal tests: openpty for the colour decision on a real terminal.
if(TARGET term_tests)
  target_link_libraries(term_tests PRIVATE util)
endif()

# The libFuzzer target for the description reader and the string expander. It compiles the
# sources it exercises itself, so that they carry the fuzzer's coverage instrumentation.
if(KYN_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KYN_BUILD_FUZZERS needs clang (configure with CXX=clang++)")
  endif()
  add_executable(terminfo_fuzz
    ${PROJECT_SOURCE_DIR}/harness/term/fuzz/terminfo_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/harness/term/capability_names.cpp
    ${PROJECT_SOURCE_DIR}/harness/term/terminal_description.cpp
    ${PROJECT_SOURCE_DIR}/harness/term/parameterized.cpp
    ${PROJECT_SOURCE_DIR}/harness/core/utf8.cpp
    ${PROJECT_SOURCE_DIR}/harness/core/io_error.cpp)
  target_include_directories(terminfo_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(terminfo_fuzz PRIVATE kyn_warnings)
  target_compile_options(terminfo_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(terminfo_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
