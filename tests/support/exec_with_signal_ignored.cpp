// exec_with_signal_ignored SIGNAL PROGRAM [ARGS...]: sets the disposition of signal number
// SIGNAL to "ignore" and replaces itself with PROGRAM, which inherits it across exec. It stands
// in for a parent that starts a program with a signal ignored (a shell's `trap "" CHLD` may not
// really ignore SIGCHLD, so the tests do not rely on one). Exits with 127 when it cannot.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: exec_with_signal_ignored SIGNAL PROGRAM [ARGS...]\n", stderr);
        return 127;
    }
    const int signal_number = std::atoi(argv[1]);
    if (std::signal(signal_number, SIG_IGN) == SIG_ERR) {
        std::perror("signal");
        return 127;
    }
    ::execv(argv[2], argv + 2);
    std::perror("execv");
    return 127;
}
