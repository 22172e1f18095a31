// The /proc reader: lines of /proc/PID/stat as the kernel writes them, and the descendants of a
// process against real processes.
#include "harness/process/process_table.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace harness {
namespace {

using namespace std::chrono_literals;

TEST(ProcessStat, ParsesTheFieldsWhateverTheCommandNameHolds) {
    struct Case {
        std::string line;
        std::optional<ProcessEntry> entry;
    };
    const Case cases[] = {
        {"42 (sleep) S 7 42 7 0 -1", ProcessEntry{42, 7, 42, false}},
        {"42 (sleep) Z 7 9 7 0", ProcessEntry{42, 7, 9, true}},
        {"42 (sleep) X 7 9 7", ProcessEntry{42, 7, 9, true}},
        {"42 (sleep) T 7 9 7", ProcessEntry{42, 7, 9, false}},
        // A command name may hold spaces and parentheses: it ends at the last ')'.
        {"42 (a) b (c)) R 7 9 7", ProcessEntry{42, 7, 9, false}},
        {"42 () R 7 9 7", ProcessEntry{42, 7, 9, false}},
        {"", std::nullopt},
        {"42 (sleep", std::nullopt},
        {"42 (sleep) S", std::nullopt},
        {"42 (sleep) S 7", std::nullopt},
        {"x (sleep) S 7 9 7", std::nullopt},
        {"42 (sleep) S x 9 7", std::nullopt},
        {"42 (sleep)S 7 9 7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse_process_stat(c.line), c.entry);
    }
}

TEST(ProcessTable, HoldsThisProcessAndItsParent) {
    const std::optional<ProcessEntry> self = read_process_entry(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->parent, ::getppid());
    EXPECT_EQ(self->group, ::getpgrp());
    EXPECT_FALSE(self->ended);
    const std::vector<ProcessEntry> table = read_process_table();
    EXPECT_NE(std::find(table.begin(), table.end(), *self), table.end());
    EXPECT_EQ(read_process_entry(0), std::nullopt);
}

// A tree of this test's: a child that ended (a zombie until reaped), and a child with a
// grandchild, one of them spared. The descendants are found below the spared subtree's root, and
// only the zombie among this process's own children is one to reap.
TEST(Descendants, AreFoundFromTheRootAndASparedSubtreeIsLeftOut) {
    const pid_t ended = ::fork();
    if (ended == 0) std::_Exit(0);
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t parent = ::fork();
    if (parent == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            while (true) ::pause();
        }
        if (::write(ready[1], &grandchild, sizeof grandchild) !=
            static_cast<ssize_t>(sizeof grandchild))
            std::_Exit(1);
        while (true) ::pause();
    }
    const pid_t spared = ::fork();
    if (spared == 0) {
        while (true) ::pause();
    }
    pid_t grandchild = -1;
    ASSERT_EQ(::read(ready[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    // Until the ended child is a zombie.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT), 0);

    const pid_t spared_list[] = {spared};
    Descendants found = descendants_of(::getpid(), spared_list);
    std::sort(found.alive.begin(), found.alive.end());
    std::vector<pid_t> expected = {parent, grandchild};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found.alive, expected);
    EXPECT_EQ(found.ended_children, std::vector<pid_t>{ended});
    // Below the parent: only the grandchild, and nothing of this process's own to reap.
    const Descendants below = descendants_of(parent);
    EXPECT_EQ(below.alive, std::vector<pid_t>{grandchild});
    EXPECT_TRUE(below.ended_children.empty());

    for (const pid_t pid : {parent, grandchild, spared}) ::kill(pid, SIGKILL);
    for (const pid_t pid : {ended, parent, spared}) ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace harness
