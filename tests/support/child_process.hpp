// Child processes a test starts itself: code run in a forked child, for tests that must change
// what a process holds (its environment, its descriptor 1) without changing it for the tests
// after them, and a bounded wait for a child started some other way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace test_support {

// Runs `body` in a forked child, which exits with its result, and returns that exit status; -1
// when the child ended otherwise, or ran past `bound` (it is then killed).
[[nodiscard]] int exit_code_in_child(const std::function<int()>& body,
                                     std::chrono::milliseconds bound = std::chrono::minutes(1));

// Waits up to `bound` for the child `pid` to end and reaps it: its wait status, or none when it
// ran past `bound`, in which case it is killed with SIGKILL and reaped all the same.
[[nodiscard]] std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds bound);

}  // namespace test_support
