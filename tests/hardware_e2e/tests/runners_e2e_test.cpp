// The suite executable and the runners it starts: where the runners' lines go with each report
// format, and that no runner outlives the suite, however the suite ends.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

using test_support::ProgramOptions;
using test_support::ProgramRun;
using test_support::RunningProgram;

const std::string suite = KYN_SUITE_EXECUTABLE;
const std::string jq = "/usr/bin/jq";
const std::string xmllint = "/usr/bin/xmllint";

const std::vector<std::string> runner_lines = {
    "kyn-hardware-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n",
    "kyn-host-e2e: simulated M730 run (remote_d2h=unset, tile=unset, bytes=unset)\n",
    "kyn-host-e2e: simulated M730 run (remote_d2h=1, tile=1471, bytes=1024)\n",
};

bool installed(const std::string& program) {
    return ::access(program.c_str(), X_OK) == 0;
}

ProgramOptions experimental() {
    ProgramOptions options;
    options.env["KYN_EXPERIMENTAL_BUILD"] = "1";
    return options;
}

std::vector<std::string> with_suite(std::vector<std::string> args) {
    args.insert(args.begin(), suite);
    return args;
}

// JSON lines and the JUnit document own standard output: the runners' lines go to standard
// error, as they are written, and each report reads back through a real parser. The console
// reports keep the runners' lines on standard output.
TEST(RunnerOutput, MachineReadableReportsSendTheRunnersToStandardError) {
    struct Case {
        std::string format;
        std::vector<std::string> parser;  // reads standard output; none for the console formats
    };
    const Case cases[] = {
        {"pretty", {}},
        {"terse", {}},
        // Every line on its own is one JSON object.
        {"json", {jq, "-e", "-n", "-R", "[inputs | fromjson | type == \"object\"] | all"}},
        {"junit", {xmllint, "--noout", "-"}},
    };
    for (const auto& c : cases) {
        if (!c.parser.empty() && !installed(c.parser.front())) {
            ADD_FAILURE() << c.parser.front() << " is not installed; it reads the report back";
            continue;
        }
        const ProgramRun run = test_support::run_program(
            suite,
            with_suite({"-Z", "unstable-options", "--format", c.format, "--include-ignored"}),
            experimental());
        EXPECT_EQ(run.exit_code(), 0) << c.format << "\n" << run.out << run.err;
        const bool console = c.parser.empty();
        const std::string& with_lines = console ? run.out : run.err;
        const std::string& without_lines = console ? run.err : run.out;
        for (const std::string& line : runner_lines) {
            EXPECT_NE(with_lines.find(line), std::string::npos) << c.format << ": " << line;
            EXPECT_EQ(without_lines.find(line), std::string::npos) << c.format << ": " << line;
        }
        if (!console) {
            // Nothing but the runners' lines on standard error.
            EXPECT_EQ(run.err.size(),
                      runner_lines[0].size() + runner_lines[1].size() + runner_lines[2].size())
                << run.err;
            ProgramOptions input;
            input.input = run.out;
            const ProgramRun parsed = test_support::run_program(c.parser.front(), c.parser, input);
            EXPECT_EQ(parsed.exit_code(), 0) << c.format << " does not parse:\n"
                                             << parsed.err << run.out;
        }
    }
}

}  // namespace
