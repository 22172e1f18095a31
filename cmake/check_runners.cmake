# Run by `cmake --install` before it installs hardware_e2e, with KYN_RUNNER_DIR set to the
# directory whose runners the build compiled into the suite (empty: the stand-ins).
#
# The suite launches its runners by those absolute paths. Installed from a build that uses the
# project's stand-ins, it would launch programs that only simulate a run, from a build tree
# that may be gone: a lab machine would see its tests pass without a card ever being touched.
# So such an install is refused, not merely warned about. Runners that are not there yet only
# warn: a package may install the suite before the runners it was built for.

if(NOT KYN_RUNNER_DIR)
  message(
    FATAL_ERROR
      "Not installing hardware_e2e: this build launches the project's stand-in runners, which "
      "only simulate a run. Configure the build with -DKYN_RUNNER_DIR=<directory holding the real "
      "kyn-host-e2e and kyn-hardware-e2e>, build it again, and install that.")
endif()

foreach(runner kyn-host-e2e kyn-hardware-e2e)
  set(path "${KYN_RUNNER_DIR}/${runner}")
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(
      WARNING
        "hardware_e2e launches ${path}, which is not there: its tests will fail until the real "
        "runner is installed at that path.")
    continue()
  endif()
  # The stand-ins announce their simulated run; no real runner carries that text.
  file(STRINGS "${path}" stand_in LIMIT_COUNT 1 REGEX "simulated M730 run")
  if(stand_in)
    message(
      FATAL_ERROR
        "Not installing hardware_e2e: ${path} is one of the project's stand-in runners. Point "
        "KYN_RUNNER_DIR at the real runners.")
  endif()
endforeach()
message(STATUS "hardware_e2e launches its runners from ${KYN_RUNNER_DIR}")
