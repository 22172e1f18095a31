// The hardware_e2e executable: the runtime's start-up, then the harness runs the built-in table.
#include "harness/driver/entry.hpp"
#include "harness/run/registration.hpp"

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(harness::registered_tests());
    return 0;
}
