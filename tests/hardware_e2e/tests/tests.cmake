# The suite's own tests. They never need a card: the runners they launch are the stand-ins, a
# directory with no runners in it, or probe programs that report what they were started with.

# Probe runners: one program under both runner names, in a directory of their own.
set(probe_runner_dir "${CMAKE_CURRENT_BINARY_DIR}/probe-runners")
foreach(runner kyn-host-e2e kyn-hardware-e2e)
  add_executable(probe_${runner} tests/launch_probe.cpp)
  set_target_properties(probe_${runner} PROPERTIES OUTPUT_NAME ${runner} RUNTIME_OUTPUT_DIRECTORY
                                                                         "${probe_runner_dir}")
  target_link_libraries(probe_${runner} PRIVATE kyn_warnings)
endforeach()

# Card probes: runners that record which card CTest gave their test, and a whole suite
# executable that launches them.
set(card_probe_dir "${CMAKE_CURRENT_BINARY_DIR}/card-probe-runners")
foreach(runner kyn-host-e2e kyn-hardware-e2e)
  add_executable(card_probe_${runner} tests/card_probe.cpp)
  set_target_properties(
    card_probe_${runner} PROPERTIES OUTPUT_NAME ${runner} RUNTIME_OUTPUT_DIRECTORY
                                                          "${card_probe_dir}")
  target_link_libraries(card_probe_${runner} PRIVATE kyn_warnings)
endforeach()
kyn_add_hardware_e2e_suite(hardware_e2e_suite_card_probe "${card_probe_dir}/kyn-host-e2e"
                           "${card_probe_dir}/kyn-hardware-e2e")
add_executable(hardware_e2e_card_probe main.cpp)
target_link_libraries(hardware_e2e_card_probe PRIVATE hardware_e2e_suite_card_probe kyn_warnings)
add_dependencies(hardware_e2e_card_probe card_probe_kyn-host-e2e card_probe_kyn-hardware-e2e)

# Runners installed as wrapper scripts, as they often are: a shell that sets the library path and
# starts the real program (the stand-in) without exec, so that the shell stays its parent.
set(wrapped_runner_dir "${CMAKE_CURRENT_BINARY_DIR}/wrapped-runners")
foreach(runner kyn-host-e2e kyn-hardware-e2e)
  file(
    GENERATE
    OUTPUT "${wrapped_runner_dir}/${runner}"
    CONTENT "#!/bin/sh\nLD_LIBRARY_PATH=/opt/kyn/lib \"$<TARGET_FILE:${runner}>\" \"$@\"\nexit $?\n"
            FILE_PERMISSIONS
            OWNER_READ
            OWNER_WRITE
            OWNER_EXECUTE
            GROUP_READ
            GROUP_EXECUTE
            WORLD_READ
            WORLD_EXECUTE)
endforeach()
kyn_add_hardware_e2e_suite(hardware_e2e_suite_wrapped "${wrapped_runner_dir}/kyn-host-e2e"
                           "${wrapped_runner_dir}/kyn-hardware-e2e")
add_dependencies(hardware_e2e_suite_wrapped kyn-host-e2e kyn-hardware-e2e)
add_executable(hardware_e2e_wrapped main.cpp)
target_link_libraries(hardware_e2e_wrapped PRIVATE hardware_e2e_suite_wrapped kyn_warnings)

kyn_add_hardware_e2e_suite(hardware_e2e_suite_stand_in "$<TARGET_FILE:kyn-host-e2e>"
                           "$<TARGET_FILE:kyn-hardware-e2e>")
add_dependencies(hardware_e2e_suite_stand_in kyn-host-e2e kyn-hardware-e2e)
kyn_add_hardware_e2e_suite(
  hardware_e2e_suite_missing "${CMAKE_CURRENT_BINARY_DIR}/no-runners-here/kyn-host-e2e"
  "${CMAKE_CURRENT_BINARY_DIR}/no-runners-here/kyn-hardware-e2e")
kyn_add_hardware_e2e_suite(hardware_e2e_suite_probe "${probe_runner_dir}/kyn-host-e2e"
                           "${probe_runner_dir}/kyn-hardware-e2e")
add_dependencies(hardware_e2e_suite_probe probe_kyn-host-e2e probe_kyn-hardware-e2e)

# One test executable per runner directory, since each links its own copy of the suite.
function(kyn_add_hardware_e2e_tests target suite)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ${suite} kyn_test_support kyn_warnings GTest::gtest
                                          GTest::gmock GTest::gtest_main)
  target_compile_definitions(
    ${target}
    PRIVATE KYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            KYN_BINARY_DIR="${PROJECT_BINARY_DIR}"
            KYN_SUITE_SOURCE="${CMAKE_CURRENT_SOURCE_DIR}/suite.cpp"
            KYN_PROBE="$<TARGET_FILE:probe_kyn-host-e2e>"
            KYN_STAND_IN_HOST="$<TARGET_FILE:kyn-host-e2e>"
            KYN_STAND_IN_HARDWARE="$<TARGET_FILE:kyn-hardware-e2e>")
  add_dependencies(${target} probe_kyn-host-e2e kyn-host-e2e kyn-hardware-e2e)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
endfunction()

kyn_add_hardware_e2e_tests(
  hardware_e2e_tests hardware_e2e_suite_stand_in tests/exit_status_test.cpp tests/launcher_test.cpp
  tests/stand_in_runner_test.cpp tests/suite_test.cpp tests/table_test.cpp)
kyn_add_hardware_e2e_tests(hardware_e2e_missing_runner_tests hardware_e2e_suite_missing
                           tests/missing_runner_test.cpp)
kyn_add_hardware_e2e_tests(hardware_e2e_probe_runner_tests hardware_e2e_suite_probe
                           tests/probe_runner_test.cpp)

# The suite executable end to end.
if(TARGET kyn_test_support)
  add_executable(hardware_e2e_output_tests tests/suite_e2e_test.cpp tests/runners_e2e_test.cpp)
  target_link_libraries(hardware_e2e_output_tests PRIVATE kyn_test_support kyn_warnings
                                                          GTest::gtest GTest::gtest_main)
  target_compile_definitions(
    hardware_e2e_output_tests
    PRIVATE KYN_SUITE_EXECUTABLE="$<TARGET_FILE:hardware_e2e>"
            KYN_WRAPPED_SUITE_EXECUTABLE="$<TARGET_FILE:hardware_e2e_wrapped>"
            KYN_EXEC_WITH_SIGNAL_IGNORED="$<TARGET_FILE:exec_with_signal_ignored>"
            KYN_EXEC_WITH_SYSCALL_REFUSED="$<TARGET_FILE:exec_with_syscall_refused>")
  add_dependencies(hardware_e2e_output_tests hardware_e2e hardware_e2e_wrapped
                   exec_with_signal_ignored exec_with_syscall_refused)
  gtest_discover_tests(hardware_e2e_output_tests DISCOVERY_MODE PRE_TEST)

  # The suite as a job of an interactive shell, on a pseudo-terminal.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME JobControl.TheSuiteIsAJobOfAnInteractiveShell
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tests/job_control_e2e_test.py
                   $<TARGET_FILE:hardware_e2e>)

  # The suite's CTest entries and its install, through nested cmake and ctest runs.
  add_executable(hardware_e2e_ctest_tests tests/cards_e2e_test.cpp)
  target_link_libraries(hardware_e2e_ctest_tests PRIVATE kyn_test_support kyn_warnings GTest::gtest
                                                         GTest::gtest_main)
  if(KYN_RUNNER_DIR)
    set(uses_stand_ins 0)
  else()
    set(uses_stand_ins 1)
  endif()
  target_compile_definitions(
    hardware_e2e_ctest_tests
    PRIVATE KYN_CARD_PROBE_SUITE="$<TARGET_FILE:hardware_e2e_card_probe>"
            KYN_CARD_PROBE_DIR="${card_probe_dir}"
            KYN_STAND_IN_DIR="$<TARGET_FILE_DIR:kyn-host-e2e>"
            KYN_BINARY_DIR="${PROJECT_BINARY_DIR}"
            KYN_SUITE_USES_STAND_INS=${uses_stand_ins})
  add_dependencies(hardware_e2e_ctest_tests hardware_e2e_card_probe kyn-host-e2e kyn-hardware-e2e)
  gtest_discover_tests(hardware_e2e_ctest_tests DISCOVERY_MODE PRE_TEST)
endif()
