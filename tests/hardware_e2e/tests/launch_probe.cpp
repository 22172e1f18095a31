// A program the tests launch in place of a runner: it writes what it was started with (its
// arguments, working directory, SIGPIPE action, blocked signals and its whole environment block,
// in order) to the file named by KYN_PROBE_OUT, or to standard output when that is unset.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string report = "argc=" + std::to_string(argc) + '\n';
    for (int i = 0; i < argc; ++i) report += "argv=" + std::string(argv[i]) + '\n';
    char cwd[PATH_MAX] = {};
    report += "cwd=" + std::string(::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") + '\n';
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    report += "sigpipe=";
    report += pipe_action.sa_handler == SIG_DFL   ? "default"
              : pipe_action.sa_handler == SIG_IGN ? "ignored"
                                                  : "handled";
    report += '\n';
    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    int blocked_count = 0;
    for (int signal_number = 1; signal_number < SIGRTMIN; ++signal_number)
        blocked_count += ::sigismember(&blocked, signal_number);
    report += "blocked=" + std::to_string(blocked_count) + '\n';
    // A value may hold line feeds (a shell exports its functions so): "\\" and "\n" stand for
    // a backslash and a line feed, so that every entry stays on its line.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        report += "env=";
        for (const char* c = *entry; *c != '\0'; ++c) {
            if (*c == '\\')
                report += "\\\\";
            else if (*c == '\n')
                report += "\\n";
            else
                report += *c;
        }
        report += '\n';
    }

    const char* out = std::getenv("KYN_PROBE_OUT");
    int fd = STDOUT_FILENO;
    if (out != nullptr) fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !write_all(fd, report)) return 3;
    if (fd != STDOUT_FILENO && ::close(fd) != 0) return 3;
    return 0;
}
