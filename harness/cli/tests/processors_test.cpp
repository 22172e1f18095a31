/*
 * Checks how a CPU limit is worked out from cgroup files and then combined with other processor
 * counts. The quota tests write a cgroup membership file, a mount table and limit files into a
 * temporary directory and pass its path as the root, so the machine's own cgroups have no effect
 * on them. The files must be in place before cgroup_processor_quota is called. The combining step
 * is tested on plain values, and a final test runs the real probe.
 */
#include <gtest/gtest.h>

#include <string>

#include "harness/cli/processors.hpp"
#include "tests/support/temp_dir.hpp"

namespace harness {
namespace {

// A fake file-system root holding proc/self/... and cgroup trees: files are written at their
// absolute paths inside it.
using FakeRoot = test_support::TempDir;

// The mount's root field is "/", so a group path is appended to the mount point unchanged:
// /app.slice/job.scope leads to /sys/fs/cgroup/app.slice/job.scope/cpu.max.
constexpr const char* v2_mountinfo =
    "24 1 259:2 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";

constexpr const char* v1_mountinfo =
    "24 1 259:2 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
    "33 25 0:29 / /sys/fs/cgroup/memory rw,nosuid shared:9 - cgroup cgroup rw,memory\n"
    "35 25 0:31 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:11 - cgroup cgroup "
    "rw,cpu,cpuacct\n"
    "36 25 0:32 / /sys/fs/cgroup/cpuset rw,nosuid shared:12 - cgroup cgroup rw,cpuset\n";

TEST(CgroupQuota, Version2QuotaOfTheGroupAndItsAncestors) {
    struct Case {
        const char* group;
        const char* parent;
        std::optional<std::size_t> quota;
    };
    // Each text is quota then period, and the result is their quotient rounded down: 150000 /
    // 100000 is 1.5 and gives 1, 250000 / 100000 gives 2. A quotient below one, such as 50000 /
    // 100000, is raised to 1.
    const Case cases[] = {
        {"max 100000", "max 100000", std::nullopt},
        {"200000 100000", "max 100000", 2},
        {"max 100000", "300000 100000", 3},     // a limit on a parent applies too
        {"150000 100000", "400000 100000", 1},  // the tightest wins; whole processors
        {"800000 100000", "250000 100000\n", 2},
        {"50000 100000", "max 100000", 1},  // at least one processor
        {"garbage", "max", std::nullopt},
        {"100000 0", "max 100000", std::nullopt},  // no period: nothing to divide by
    };
    for (const auto& row : cases) {
        FakeRoot root;
        root.write("/proc/self/cgroup", "0::/app.slice/job.scope\n");
        root.write("/proc/self/mountinfo", v2_mountinfo);
        root.write("/sys/fs/cgroup/app.slice/job.scope/cpu.max", row.group);
        root.write("/sys/fs/cgroup/app.slice/cpu.max", row.parent);
        EXPECT_EQ(cgroup_processor_quota(root.path()), row.quota)
            << row.group << " / " << row.parent;
    }
}

TEST(CgroupQuota, Version2FindsItsMountOrFallsBackToTheUsualPlace) {
    FakeRoot root;
    root.write("/proc/self/cgroup", "0::/\n");
    root.write("/sys/fs/cgroup/cpu.max", "400000 100000\n");
    EXPECT_EQ(cgroup_processor_quota(root.path()), 4u);  // no mountinfo at all

    // The limit file exists only below /sys/fs/cgroup/unified, so the usual place would yield
    // nothing. Getting 2 shows that the mount point came from mountinfo.
    FakeRoot hybrid;
    hybrid.write("/proc/self/cgroup", "0::/job\n");
    hybrid.write("/proc/self/mountinfo",
                 "30 24 0:26 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n");
    hybrid.write("/sys/fs/cgroup/unified/job/cpu.max", "200000 100000\n");
    EXPECT_EQ(cgroup_processor_quota(hybrid.path()), 2u);

    FakeRoot spaced;  // mount points escape spaces as \040
    spaced.write("/proc/self/cgroup", "0::/a\n");
    // The doubled backslash puts the four characters \040 in the file. They are octal for a space,
    // so the limit is found under "/my cgroups" only if the reader undoes the escape.
    spaced.write("/proc/self/mountinfo", "30 24 0:26 / /my\\040cgroups rw - cgroup2 none rw\n");
    spaced.write("/my cgroups/a/cpu.max", "300000 100000\n");
    EXPECT_EQ(cgroup_processor_quota(spaced.path()), 3u);
}

TEST(CgroupQuota, Version1CpuController) {
    struct Case {
        const char* quota;
        const char* period;
        const char* parent_quota;
        std::optional<std::size_t> expected;
    };
    // A quota of -1 sets no limit at that level, so in the third row the parent decides: 200000 /
    // 100000 gives 2.
    const Case cases[] = {
        {"300000\n", "100000\n", "-1\n", 3},
        {"-1\n", "100000\n", "-1\n", std::nullopt},
        {"-1\n", "100000\n", "200000\n", 2},
        {"50000\n", "100000\n", "-1\n", 1},
    };
    for (const auto& row : cases) {
        FakeRoot root;
        root.write("/proc/self/cgroup",
                   "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n3:cpuset:/\n0::/\n");
        root.write("/proc/self/mountinfo", v1_mountinfo);
        const std::string group = "/sys/fs/cgroup/cpu,cpuacct/docker/abc/";
        root.write(group + "cpu.cfs_quota_us", row.quota);
        root.write(group + "cpu.cfs_period_us", row.period);
        root.write("/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_quota_us", row.parent_quota);
        root.write("/sys/fs/cgroup/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n");
        // The memory and cpuset hierarchies hold no CPU quota and must not be mistaken for it.
        root.write("/sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n");
        root.write("/sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n");
        EXPECT_EQ(cgroup_processor_quota(root.path()), row.expected) << row.quota;
    }
}

TEST(CgroupQuota, Version1MountShowingASubtree) {
    // Inside a container the mount shows the container's own group as its top.
    FakeRoot root;
    root.write("/proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n");
    // The mount's root equals the group path, so nothing is left to append and the limit is read
    // at the mount point itself: 250000 / 100000 gives 2. The controllers are listed in the
    // opposite order to the cgroup file, so matching must not depend on order.
    root.write("/proc/self/mountinfo",
               "35 25 0:31 /docker/abc /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpuacct,cpu\n");
    root.write("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "250000\n");
    root.write("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cgroup_processor_quota(root.path()), 2u);
}

TEST(CgroupQuota, NothingReadableMeansNoQuota) {
    FakeRoot empty;
    EXPECT_EQ(cgroup_processor_quota(empty.path()), std::nullopt);

    FakeRoot no_files;
    // A version 2 entry, a version 1 entry and a malformed line are all present, but no limit file
    // is. Missing files must lead to an empty result, not an error.
    no_files.write("/proc/self/cgroup", "0::/a/b\n4:cpu:/x\nnonsense\n");
    no_files.write("/proc/self/mountinfo", v1_mountinfo);
    EXPECT_EQ(cgroup_processor_quota(no_files.path()), std::nullopt);
}

TEST(AvailableProcessors, AffinityCappedByQuota) {
    struct Case {
        ProcessorFacts facts;
        std::size_t expected;
    };
    // The first value takes precedence over the second, and the third can only lower the result:
    // 4, 8 and 8 give 4. With the first two absent the base is 1, which a quota of 4 does not
    // raise. Zeros also end up as 1.
    const Case cases[] = {
        {{4, 8, 2}, 2},
        {{4, 8, 8}, 4},
        {{4, 8, std::nullopt}, 4},
        {{std::nullopt, 8, std::nullopt}, 8},
        {{std::nullopt, 8, 3}, 3},
        {{std::nullopt, std::nullopt, std::nullopt}, 1},
        {{std::nullopt, std::nullopt, 4}, 1},
        {{0, 0, std::nullopt}, 1},
    };
    for (const auto& row : cases) EXPECT_EQ(available_processors(row.facts), row.expected);
}

TEST(AvailableProcessors, TheRunningSystemGivesAtLeastOne) {
    const auto facts = probe_processors();
    // These assertions end the test before an empty optional could be dereferenced below.
    ASSERT_TRUE(facts.affinity.has_value());
    ASSERT_TRUE(facts.online.has_value());
    EXPECT_LE(*facts.affinity, *facts.online);
    EXPECT_GE(available_processors(facts), 1u);
}

}  // namespace
}  // namespace harness
