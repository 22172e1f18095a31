// Feeds arbitrary argument vectors to the command-line parser. The first byte of the input sets
// the experimental-build marker (odd) or leaves it unset (even); the rest, split at NUL bytes,
// is the argument vector, program path first. Every vector must give an outcome (no crash, no
// hang, no exception), the same outcome twice, and without the marker never an experimental
// feature. Run:
//   command_line_fuzz -max_total_time=600 CORPUS_DIR harness/cli/fuzz/command_line_seeds
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/cli/options.hpp"
#include "tests/support/fuzz_support.hpp"

extern char** environ;

namespace {

void expect(bool holds, const char* what) {
    if (!holds) test_support::fuzz::fail("command_line_fuzz", what);
}

bool same_outcome(const harness::ParseOutcome& a, const harness::ParseOutcome& b) {
    if (a.index() != b.index()) return false;
    if (const auto* error = std::get_if<harness::OptionError>(&a))
        return error->message == std::get<harness::OptionError>(b).message;
    if (const auto* options = std::get_if<harness::RunOptions>(&a))
        return *options == std::get<harness::RunOptions>(b);
    return true;
}

bool uses_experimental_feature(const harness::RunOptions& options) {
    return options.format == harness::ReportFormat::Json ||
           options.format == harness::ReportFormat::Junit || options.shuffle ||
           options.shuffle_seed.has_value() || options.time_limits.has_value() ||
           options.fail_fast || options.force_in_process || options.exclude_expected_failures;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // An invalid environment setting stops the process by design: start without any.
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (text.starts_with("KYN_")) names.emplace_back(text.substr(0, text.find('=')));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
    // The parser writes the help text to standard output and the --logfile warning to standard
    // error: have libFuzzer send both descriptors to the null device (its own reports go to a
    // copy of standard error), unless the command line says otherwise.
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char close_both[] = "-close_fd_mask=3";
    bool given = false;
    for (const char* argument : arguments)
        given = given || std::strncmp(argument, "-close_fd_mask=", 15) == 0;
    if (!given) {
        arguments.insert(arguments.begin() + 1, close_both);
        *argc = static_cast<int>(arguments.size());
        arguments.push_back(nullptr);
        *argv = arguments.data();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool experimental = (data[0] & 1U) != 0;
    if (experimental)
        ::setenv("KYN_EXPERIMENTAL_BUILD", "1", 1);
    else
        ::unsetenv("KYN_EXPERIMENTAL_BUILD");

    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> args;
    if (!rest.empty()) {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = rest.find('\0', start);
            args.emplace_back(rest.substr(start, end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    const harness::ParseOutcome outcome = harness::parse_command_line(args);
    if (const auto* error = std::get_if<harness::OptionError>(&outcome))
        expect(!error->message.empty(), "an option error without a message");
    if (const auto* options = std::get_if<harness::RunOptions>(&outcome)) {
        expect(!options->test_threads || *options->test_threads > 0, "zero test threads");
        expect(experimental || !uses_experimental_feature(*options),
               "an experimental feature without the experimental-build marker");
    }
    expect(same_outcome(outcome, harness::parse_command_line(args)),
           "the same arguments gave a different outcome");
    return 0;
}
