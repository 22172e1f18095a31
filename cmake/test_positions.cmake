# Records where each test's name stands in its source file.
#
# A test function is declared with `KT(name)` at the start of a line. At build time the source is
# scanned by record_test_positions and a header is generated that defines, for each declared test,
# `kyn_span_<name>`: the source path relative to the project root and the line/column span of the
# name. Tables read these spans through KYN_SPAN(name), so no position is typed in by hand.
function(kyn_record_test_positions target source)
  get_filename_component(abs "${source}" ABSOLUTE)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
  get_filename_component(stem "${source}" NAME_WE)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}")
  set(out "${dir}/${stem}_positions.hpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND record_test_positions "${abs}" "${rel}" "${out}"
    DEPENDS "${abs}" record_test_positions
    COMMENT "Recording test positions of ${rel}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
