# The part of kyn_discover_tests (discover_tests.cmake) that runs when CTest starts: lists the
# executable's tests and writes the file of their CTest entries.

# CTest reads its files with every policy unset.
cmake_policy(VERSION 3.25)

# `value` as one quoted CMake argument, whatever bytes it holds.
function(_kyn_quote out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# The CTest name of a test: its control bytes written out, so they never reach a terminal or
# an XML file raw.
function(_kyn_ctest_name out name)
  string(ASCII 9 tab)
  string(ASCII 10 line_feed)
  string(ASCII 13 carriage_return)
  string(REPLACE "${tab}" "\\t" name "${name}")
  string(REPLACE "${line_feed}" "\\n" name "${name}")
  string(REPLACE "${carriage_return}" "\\r" name "${name}")
  foreach(code RANGE 1 31)
    string(ASCII ${code} byte)
    string(HEX "${byte}" hex)
    string(REPLACE "${byte}" "\\x${hex}" name "${name}")
  endforeach()
  string(ASCII 127 delete)
  string(REPLACE "${delete}" "\\x7f" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(kyn_discover_tests_write)
  cmake_parse_arguments(
    PARSE_ARGV
    0
    arg
    ""
    "TARGET;EXECUTABLE;OUTPUT;CMAKE_COMMAND;TEST_PREFIX;LABELS;RESOURCE_GROUPS;PROPERTIES;INCLUDE_IGNORED;TIMEOUT"
    "")
  execute_process(
    COMMAND "${arg_CMAKE_COMMAND}" -E env KYN_EXPERIMENTAL_BUILD=1 "${arg_EXECUTABLE}"
            -Zunstable-options --format json --list
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT ${arg_TIMEOUT})
  # The listing is one JSON object per line, and a line feed inside a name is escaped, so the
  # lines joined by commas make one JSON array.
  string(STRIP "${listing}" listing)
  string(REPLACE "\n" "," listing "[${listing}]")
  set(count 0)
  if(result EQUAL 0)
    string(JSON count ERROR_VARIABLE json_error LENGTH "${listing}")
  endif()
  if(NOT result EQUAL 0 OR json_error OR count LESS 2)
    file(REMOVE "${arg_OUTPUT}")
    message(WARNING "Could not list the tests of ${arg_EXECUTABLE} (${result}${json_error}):\n"
                    "${errors}")
    add_test("${arg_TEST_PREFIX}${arg_TARGET}_NOT_DISCOVERED" "${arg_CMAKE_COMMAND}" -E false)
    return()
  endif()

  _kyn_quote(executable "${arg_EXECUTABLE}")
  set(content "# Written by kyn_discover_tests from the listing of ${arg_EXECUTABLE}.\n")
  set(taken "")
  string(JSON replacement GET "[\"\\ufffd\"]" 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last})
    string(JSON type GET "${listing}" ${index} type)
    if(NOT type STREQUAL "test" AND NOT type STREQUAL "benchmark")
      continue()
    endif()
    # A name holding a NUL can never be passed as an argument, and CMake's strings end at one,
    # so that the name would cut the whole file short: such a test is left out. It is found in
    # the entry's JSON text, before the name is decoded.
    string(JSON object GET "${listing}" ${index})
    if(object MATCHES "\"name\" *: *\"([^\"\\\\]|\\\\.)*\\\\u0000")
      message(WARNING "kyn_discover_tests: ${arg_TARGET}: leaving out a test whose name holds a "
                      "NUL byte, which no argument can pass")
      continue()
    endif()
    string(JSON name GET "${listing}" ${index} name)
    string(JSON ignored GET "${listing}" ${index} ignore)
    # The listing shows a name that is not valid UTF-8 with U+FFFD in place of its bad bytes, and
    # arguments must be UTF-8: no entry could select such a test. A name that really holds
    # U+FFFD still selects its test, which one more listing, of that name alone, tells.
    string(FIND "${name}" "${replacement}" replaced)
    if(NOT replaced EQUAL -1)
      execute_process(
        COMMAND "${arg_CMAKE_COMMAND}" -E env KYN_EXPERIMENTAL_BUILD=1 "${arg_EXECUTABLE}"
                -Zunstable-options --format json --list --exact -- "${name}"
        OUTPUT_VARIABLE own_listing
        ERROR_QUIET
        TIMEOUT ${arg_TIMEOUT})
      if(NOT own_listing MATCHES "\"event\": \"discovered\"")
        _kyn_ctest_name(shown "${name}")
        message(WARNING "kyn_discover_tests: ${arg_TARGET}: leaving out the test \"${shown}\": "
                        "its name is not valid UTF-8, so no argument can select it")
        continue()
      endif()
    endif()
    _kyn_ctest_name(ctest_name "${arg_TEST_PREFIX}${name}")
    # A list of taken names would split names holding semicolons: keep them apart instead.
    string(SHA256 key "${ctest_name}")
    if(name STREQUAL "" OR key IN_LIST taken)
      message(WARNING "kyn_discover_tests: ${arg_TARGET}: leaving out the test \"${ctest_name}\": "
                      "its CTest name is empty or already taken")
      continue()
    endif()
    list(APPEND taken "${key}")

    _kyn_quote(quoted_ctest_name "${ctest_name}")
    _kyn_quote(quoted_name "${name}")
    set(options "")
    set(properties "")
    if(ignored)
      if(arg_INCLUDE_IGNORED)
        set(options " --include-ignored")
      else()
        # The body of an ignored test does not run, so only the harness prints this line.
        string(APPEND properties " SKIP_REGULAR_EXPRESSION \"\\\\.\\\\.\\\\. ignored\"")
      endif()
    endif()
    set(labels ${arg_LABELS} ${type})
    _kyn_quote(labels "${labels}")
    string(APPEND properties " LABELS ${labels}")
    if(arg_RESOURCE_GROUPS)
      _kyn_quote(groups "${arg_RESOURCE_GROUPS}")
      string(APPEND properties " RESOURCE_GROUPS ${groups}")
    endif()
    foreach(value IN LISTS arg_PROPERTIES)
      _kyn_quote(value "${value}")
      string(APPEND properties " ${value}")
    endforeach()
    string(
      APPEND
      content
      "add_test(${quoted_ctest_name} ${executable}${options} --exact -- ${quoted_name})\n"
      "set_tests_properties(${quoted_ctest_name} PROPERTIES"
      " FAIL_REGULAR_EXPRESSION \"running 0 tests\""
      " ENVIRONMENT_MODIFICATION"
      " \"TEST_TOTAL_SHARDS=unset:;TEST_SHARD_INDEX=unset:;TEST_SHARD_STATUS_FILE=unset:\""
      "${properties})\n")
  endforeach()
  file(WRITE "${arg_OUTPUT}" "${content}")
endfunction()
