// Code run in a forked child process, for tests that must change what a process holds (its
// environment, its descriptor 1) without changing it for the tests after them.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Runs `body` in a forked child, which exits with its result, and returns that exit status; -1
// when the child ended otherwise, or ran past `bound` (it is then killed).
[[nodiscard]] int exit_code_in_child(const std::function<int()>& body,
                                     std::chrono::milliseconds bound = std::chrono::minutes(1));

}  // namespace test_support
