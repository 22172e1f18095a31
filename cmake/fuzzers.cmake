# libFuzzer targets (clang only). A fuzz target links instrumented copies of the harness layers
# it exercises: the same sources as the layer libraries, compiled with coverage instrumentation
# for the fuzzer and with AddressSanitizer + UBSan, so that the fuzzer is guided by the
# product's own branches and every memory or undefined-behaviour fault in them stops it. The
# layers the rest of the build links stay as they are.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "KYN_BUILD_FUZZERS needs clang (configure with CXX=clang++)")
endif()
if(KYN_SANITIZE)
  message(FATAL_ERROR "KYN_BUILD_FUZZERS brings its own sanitizers; leave KYN_SANITIZE empty")
endif()

set(kyn_fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
# An unoptimised fuzz target spends most of its time budget on instructions that -O1 removes.
set(kyn_fuzz_optimisation $<$<CONFIG:Debug>:-O1>)

# kyn_fuzz_layer(<folder>): kyn_fuzz_<folder>, the instrumented copy of kyn_<folder>, linking
# the instrumented copies of the layers that kyn_<folder> links.
function(kyn_fuzz_layer folder)
  if(TARGET kyn_fuzz_${folder})
    return()
  endif()
  get_target_property(sources kyn_${folder} SOURCES)
  get_target_property(source_dir kyn_${folder} SOURCE_DIR)
  list(TRANSFORM sources PREPEND ${source_dir}/)
  add_library(kyn_fuzz_${folder} STATIC ${sources})
  target_include_directories(kyn_fuzz_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(kyn_fuzz_${folder} PRIVATE -fsanitize=fuzzer-no-link
                                                    ${kyn_fuzz_sanitizers} ${kyn_fuzz_optimisation})
  target_link_libraries(kyn_fuzz_${folder} PRIVATE kyn_warnings)
  get_target_property(links kyn_${folder} LINK_LIBRARIES)
  foreach(link IN LISTS links)
    if(link STREQUAL "kyn_warnings")
      continue()
    elseif(link MATCHES "^kyn_(.+)$")
      set(lower ${CMAKE_MATCH_1})
      kyn_fuzz_layer(${lower})
      target_link_libraries(kyn_fuzz_${folder} PUBLIC kyn_fuzz_${lower})
    else()
      target_link_libraries(kyn_fuzz_${folder} PUBLIC ${link})
    endif()
  endforeach()
endfunction()

# kyn_add_fuzzer(<name> <source> LAYERS <folders...>): the fuzz target <name> from <source>,
# linking the named layers (and those below them). .ci/run runs every harness/*/fuzz/*_fuzz.cpp
# briefly, starting from the seeds beside it (foo_fuzz.cpp: the directory foo_seeds) if any.
function(kyn_add_fuzzer name source)
  cmake_parse_arguments(PARSE_ARGV 2 fuzzer "" "" "LAYERS")
  add_executable(${name} ${source})
  foreach(folder IN LISTS fuzzer_LAYERS)
    kyn_fuzz_layer(${folder})
    target_link_libraries(${name} PRIVATE kyn_fuzz_${folder})
  endforeach()
  target_link_libraries(${name} PRIVATE kyn_warnings)
  # The target's own code (its oracle) gets no coverage instrumentation: it would cost most of
  # each run's time in comparison hooks and guide the fuzzer through the oracle's branches
  # rather than the product's.
  target_compile_options(${name} PRIVATE ${kyn_fuzz_sanitizers} ${kyn_fuzz_optimisation})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${kyn_fuzz_sanitizers})
endfunction()
