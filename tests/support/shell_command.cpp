/*
 * Runs shell commands through popen, collecting standard output until end of file and then the
 * exit status. The program check is such a command too, with its argument quoted.
 */
#include "tests/support/shell_command.hpp"

#include <sys/wait.h>

#include <cstdio>

namespace test_support {

CommandResult run_command(const std::string& command) {
    CommandResult result;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, count);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Single quotes allow no escape inside, so the word is closed, a quote added and the word
        // reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

bool has_program(const std::string& path_or_name) {
    return run_command("command -v " + shell_quote(path_or_name) + " >/dev/null 2>&1").status == 0;
}

}  // namespace test_support
