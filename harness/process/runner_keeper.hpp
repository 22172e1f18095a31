// The processes that keep the runners: the keeper, one per harness process, and a guard per
// runner. They exist so that no runner, nor anything it started, outlives the harness, however
// the harness ends: SIGKILL included, to the harness alone or to its whole process group.
//
//     harness ─── keeper (its own process group, subreaper) ─┬─ guard (subreaper) ── runner ── …
//                                                            └─ guard (subreaper) ── runner ── …
//
// The keeper is the harness's own executable started again (/proc/self/exe) in keeper mode, the
// first time a runner is launched; it forks one guard per runner. A guard starts its runner in
// the harness's process group, so that the runner is part of the shell's job like the harness
// itself (the terminal's keys reach it, and reading the terminal from a background job stops
// it), and is the subreaper of everything the runner starts: daemons that leave the runner's
// session stay below it. The guard holds one end of a socket pair (the runner's line) whose other
// end only the harness holds. When the runner ends, the guard ends what it left behind and
// reports the runner's wait status on the line; when the harness writes an end request on the
// line, or the line reads end-of-file because the harness is gone (however it died), the guard
// ends the runner and everything below it (harness/process/process_tree.hpp). The keeper and the
// guards stay out of the job's process group, so that a signal to the group (Ctrl-C, a CI
// system's SIGKILL) never reaches them before they have done their work.
//
// The line carries, from the harness: one launch request (below), then at most one end request
// (kEndRequest); from the guard: Started (the runner's pid) or LaunchFailed (an error number),
// then Ended (the runner's wait status) or Abandoned (the runner could not be ended).
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness::keeper {

// argv of the keeper: the harness's executable recognises it before main() runs.
inline constexpr char kProgramName[] = "kyn-runner-keeper";
inline constexpr char kArgument[] = "--kyn-runner-keeper-v1";
// The keeper's end of its control socket (SOCK_SEQPACKET), where the harness sends one message
// per runner with four descriptors: the runner's standard input, output and error, and the
// guard's end of the runner's line.
inline constexpr int kControlDescriptor = 3;
inline constexpr std::uint32_t kRequestMagic = 0x4b594e52;  // "KYNR"
inline constexpr std::size_t kRequestDescriptors = 4;
inline constexpr char kEndRequest = 'E';

struct ControlMessage {
    std::uint32_t magic = kRequestMagic;
    std::int64_t grace_ms = 0;  // for what lost guards leave behind
};

// The descriptors that travel with a request, in the order above.
using Descriptors = std::array<int, kRequestDescriptors>;

// Sends one request, `message` and `fds`, over a control socket (the harness to the keeper, the
// keeper to a spare guard). False, with errno set, when it was not sent.
[[nodiscard]] bool send_request(int socket, ControlMessage message, const Descriptors& fds);

// What the guard reports on the line.
enum class Report : std::uint32_t { Started = 1, LaunchFailed = 2, Ended = 3, Abandoned = 4 };
struct ReportRecord {
    Report kind = Report::Started;
    std::int32_t value = 0;
};

// What a guard starts: the program by absolute path (never searched for), its arguments
// (argument 0 first) and environment, in the harness's process group `group`.
struct Launch {
    std::string path;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    pid_t group = 0;
    std::chrono::milliseconds grace{3000};
    friend bool operator==(const Launch&, const Launch&) = default;
};

// The launch request's bytes on the line: a length, then the fields, each string with its length.
[[nodiscard]] std::string encode_launch(const Launch& launch);
// None when `bytes` is not a whole request.
[[nodiscard]] std::optional<Launch> decode_launch(std::string_view bytes);

// The path and arguments that start the keeper.
[[nodiscard]] const char* executable_path();

}  // namespace harness::keeper
