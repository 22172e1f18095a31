// The hardware_e2e executable: the runtime's start-up, then the harness runs the built-in table.
#include "harness/driver/entry.hpp"
#include "tests/hardware_e2e/table.hpp"

int main(int argc, char** argv) {
    harness::start_runtime(argc, argv);
    harness::run_builtin_suite(harness::hardware_e2e_table());
    return 0;
}
