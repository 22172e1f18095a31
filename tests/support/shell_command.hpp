// Shell commands run for their output: tools that serve as oracles (python3, tic, infocmp,
// xmllint), whose command lines need the shell's redirections. To run a program of the project
// itself, use run_program.
#pragma once

#include <string>

namespace test_support {

struct CommandResult {
    int status = -1;  // exit status, or -1 when the command did not exit normally
    std::string out;  // its standard output
};

// Runs `command` with /bin/sh; its standard error goes to the test's own, where a failing
// test's log shows it.
[[nodiscard]] CommandResult run_command(const std::string& command);

// `text` as one single-quoted shell word.
[[nodiscard]] std::string shell_quote(const std::string& text);

// Whether a program (a path, or a name looked up in PATH) can be run.
[[nodiscard]] bool has_program(const std::string& path_or_name);

}  // namespace test_support
