# The table of a suite's tests, made from its source: a test is added by its KT line alone
# (harness/run/registration.hpp).
#
# kyn_generate_test_table(<target> <source>) reads the KT lines of <source> at build time and
# writes test_table.inc, which <source> includes after its last test: one row for each test, with
# the source's path from the project root and the line and column span of the test's name, so
# that no position is typed in by hand. The paths are taken from this project's own root, not the
# top of the build, so that they are the same when a workspace adds the project as a
# subdirectory.
function(kyn_generate_test_table target source)
  get_filename_component(abs "${source}" ABSOLUTE)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}")
  set(out "${dir}/test_table.inc")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND generate_test_table "${abs}" "${rel}" "${out}"
    DEPENDS "${abs}" generate_test_table
    COMMENT "Generating the test table of ${rel}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
