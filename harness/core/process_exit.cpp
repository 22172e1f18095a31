#include "harness/core/process_exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace harness {

void exit_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace harness
