// clang-format off
// The suite's tests. Failure reports and the test table name places here: lines stay put.
#include "tests/hardware_e2e/suite.hpp"
KYN_SUITE(ignored("requires exclusive access to a physical M730"), kind(TestKind::Integration));
KT(generated_compute_exchange_graph_runs_end_to_end) {
    harness::LaunchDescription runner(KYN_HARDWARE_E2E_RUNNER);
    const harness::ExitStatus status =
         KYN_LAUNCHED(runner.launch_and_wait(), "launch single-threaded M730 test runner");
    KYN_CHECK(status.success(), "M730 test runner failed with " + status.describe());
}

// The host-exchange graph: the host runner drives the card and exchanges data with it, with the
// runner's default transfer settings.
KT(generated_host_exchange_graph_runs_end_to_end) {
    harness::LaunchDescription runner(KYN_HOST_E2E_RUNNER);
    const harness::ExitStatus status =
         KYN_LAUNCHED(runner.launch_and_wait(), "launch M730 host exchange test runner");
    KYN_CHECK(status.success(), "M730 host test runner failed with " + status.describe());
}

// The same host runner in its remote-tile device-to-host mode: a transfer of 1024 bytes from
// tile 1471 to the host. The three settings replace any value the suite's own environment holds
// for them, so the run is the same on every machine; every other variable reaches the runner
// as the suite has it.
//
KT(generated_remote_tile_d2h_runs_end_to_end) {
    harness::LaunchDescription runner(KYN_HOST_E2E_RUNNER);
    runner.add_env("KYN_HOST_TEST_REMOTE_D2H", "1");
    runner.add_env("KYN_HOST_TEST_TILE", "1471");
    runner.add_env("KYN_HOST_TEST_BYTES", "1024");
    const harness::ExitStatus status =
         KYN_LAUNCHED(runner.launch_and_wait(), "launch remote-tile M730 D2H test runner");
    KYN_CHECK(status.success(), "M730 remote D2H test runner failed with " + status.describe());
}

// The table of the tests above, which the build writes from their KT lines.
#include "test_table.inc"
