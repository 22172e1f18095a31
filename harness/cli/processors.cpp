/*
 * Gathers three independent measures of the processors this process may use and reduces them to
 * one count. For the quota, each line of /proc/self/cgroup is matched to its hierarchy's mount in
 * mountinfo, then the directories from the group up to the mount point are read and the smallest
 * quota is kept. A measure that cannot be read becomes none instead of an error, and
 * `available_processors` falls back to 1. The parsing helpers pass around views into the file
 * texts, so those strings must outlive the pieces cut from them.
 */
#include "harness/cli/processors.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <variant>
#include <vector>

#include "harness/core/number.hpp"

namespace harness {
namespace {

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // Reads until end of file instead of asking for a size, because files under /proc report a
    // size of 0. An empty file gives an empty string, not none.
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part. The parts
// are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        // At the last part `end` is npos, and `substr` cuts the oversized length down to what
        // remains.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Trimming matters because the kernel's files end in a newline.
std::optional<std::uint64_t> read_number(std::string_view text) {
    const auto number = parse_unsigned(trim(text));
    if (const auto* value = std::get_if<std::uint64_t>(&number)) return *value;
    return std::nullopt;
}

// mountinfo writes space, tab, newline and backslash in paths as three-digit octal escapes.
std::string unescape_mount_path(std::string_view text) {
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure three characters follow the backslash. One without three octal
        // digits after it is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a space.
            const int value =
                (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            path += static_cast<char>(value);
            i += 3;
        } else {
            path += text[i];
        }
    }
    return path;
}

struct Mount {
    std::string root;         // the directory of the file system shown at the mount point
    std::string mount_point;  // where it is mounted
};

// The mount of a cgroup hierarchy: "cgroup2", or the v1 "cgroup" whose super options name
// `controller`.
std::optional<Mount> find_cgroup_mount(std::string_view mountinfo, std::string_view fs_type,
                                       std::string_view controller) {
    for (const auto line : split(mountinfo, '\n')) {
        // The number of optional fields before " - " varies, so the line is cut there first and
        // both halves are indexed from their own start.
        const auto separator = line.find(" - ");
        if (separator == std::string_view::npos) continue;
        const auto fields = split(line.substr(0, separator), ' ');
        const auto tail = split(line.substr(separator + 3), ' ');
        // The size checks cover the highest indexes used below, `fields[4]` and `tail[2]`.
        if (fields.size() < 5 || tail.size() < 3 || tail[0] != fs_type) continue;
        if (!controller.empty()) {
            const auto options = split(trim(tail[2]), ',');
            // Whole entries are compared, so "cpu" does not match "cpuset" or "cpuacct".
            if (std::find(options.begin(), options.end(), controller) == options.end()) continue;
        }
        // Unescaping comes after the split; done earlier, a space inside a path would shift the
        // fields.
        return Mount{unescape_mount_path(fields[3]), unescape_mount_path(fields[4])};
    }
    return std::nullopt;
}

// The directories from the process's group up to the hierarchy's top, innermost first.
std::vector<std::string> group_and_ancestors(const std::string& root, const Mount& mount,
                                             std::string_view group_path) {
    // The group path is relative to the hierarchy's top; the mount may show a subtree of it.
    std::string_view relative = group_path;
    // A root of "/" has nothing to strip. Left as it is, it would fail the boundary test below for
    // a path such as "/a".
    const std::string_view mount_root = mount.root == "/" ? std::string_view{} : mount.root;
    if (!mount_root.empty()) {
        // The character after the prefix must be a slash or the end: with root "/a", the group
        // "/a/b" is inside and "/ab" is not. A group outside the mounted subtree leaves only the
        // mount point to read.
        const bool inside =
            relative.starts_with(mount_root) &&
            (relative.size() == mount_root.size() || relative[mount_root.size()] == '/');
        relative = inside ? relative.substr(mount_root.size()) : std::string_view{};
    }
    std::vector<std::string_view> components;
    for (const auto part : split(relative, '/'))
        if (!part.empty() && part != ".") components.push_back(part);

    std::vector<std::string> directories;
    std::string base = root + mount.mount_point;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // Counts down from all components to none, so components a and b give base/a/b, base/a and
    // base. The decrement in the condition lets the unsigned counter include 0 without wrapping
    // inside the body.
    for (std::size_t depth = components.size() + 1; depth-- > 0;) {
        std::string directory = base;
        for (std::size_t i = 0; i < depth; ++i) {
            directory += '/';
            directory += components[i];
        }
        directories.push_back(std::move(directory));
    }
    return directories;
}

std::optional<std::size_t> whole_processors(std::uint64_t quota, std::uint64_t period) {
    if (period == 0) return std::nullopt;
    // Rounds down but not below 1: 250000 / 100000 gives 2, and 50000 / 100000 gives 1.
    return static_cast<std::size_t>(std::max<std::uint64_t>(quota / period, 1));
}

// cgroup v2: "max PERIOD" is no quota, "QUOTA PERIOD" a quota.
std::optional<std::size_t> v2_quota(const std::string& directory) {
    // The top group of a v2 hierarchy has no cpu.max; its missing file counts as no quota.
    const auto text = read_file(directory + "/cpu.max");
    if (!text) return std::nullopt;
    const auto fields = split(trim(*text), ' ');
    if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
    const auto quota = read_number(fields[0]);
    const auto period = read_number(fields[1]);
    if (!quota || !period) return std::nullopt;
    return whole_processors(*quota, *period);
}

// cgroup v1: a quota of -1 (any negative number) is no quota.
std::optional<std::size_t> v1_quota(const std::string& directory) {
    const auto quota_text = read_file(directory + "/cpu.cfs_quota_us");
    const auto period_text = read_file(directory + "/cpu.cfs_period_us");
    if (!quota_text || !period_text) return std::nullopt;
    const auto quota = read_number(*quota_text);
    const auto period = read_number(*period_text);
    if (!quota || !period) return std::nullopt;
    return whole_processors(*quota, *period);
}

// A candidate of none changes nothing, so unlimited levels do not loosen a limit already found.
void keep_smaller(std::optional<std::size_t>& tightest, std::optional<std::size_t> candidate) {
    if (candidate && (!tightest || *candidate < *tightest)) tightest = candidate;
}

}  // namespace

// The online count is used only when affinity is unknown. Affinity 8 with quota 2 gives 2; a quota
// without either count still gives 1.
std::size_t available_processors(const ProcessorFacts& facts) {
    const auto count = facts.affinity ? facts.affinity : facts.online;
    if (!count || *count == 0) return 1;
    return std::max<std::size_t>(facts.quota ? std::min(*count, *facts.quota) : *count, 1);
}

std::optional<std::size_t> affinity_processor_count() {
    // Machines may have more processors than a fixed cpu_set_t holds: grow until it fits.
    struct FreeSet {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    // Doubles the mask from `CPU_SETSIZE` up to 1048576 processors, which bounds the loop if the
    // call keeps failing.
    for (std::size_t size = CPU_SETSIZE; size <= (std::size_t{1} << 20); size *= 2) {
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        const std::unique_ptr<cpu_set_t, FreeSet> set(CPU_ALLOC(size));
        if (!set) return std::nullopt;
        if (sched_getaffinity(0, bytes, set.get()) == 0) {
            const int count = CPU_COUNT_S(bytes, set.get());
            if (count <= 0) return std::nullopt;
            return static_cast<std::size_t>(count);
        }
        // `EINVAL` means the mask is smaller than the kernel's, the one failure a larger mask can
        // cure.
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::size_t> online_processor_count() {
    // `sysconf` returns -1 when the value is unavailable, which must not reach the unsigned cast.
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0) return std::nullopt;
    return static_cast<std::size_t>(count);
}

std::optional<std::size_t> cgroup_processor_quota(const std::string& root) {
    const auto groups = read_file(root + "/proc/self/cgroup");
    if (!groups) return std::nullopt;
    // An unreadable mountinfo is treated as empty: v2 can still use its default mount point, while
    // v1 lines are skipped.
    const auto mountinfo = read_file(root + "/proc/self/mountinfo").value_or("");

    std::optional<std::size_t> tightest;
    for (const auto line : split(*groups, '\n')) {
        // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
        const auto first = line.find(':');
        // Passing npos through avoids searching from npos + 1, which wraps to 0.
        // "4:cpu,cpuacct:/a" splits into "4", "cpu,cpuacct" and "/a"; the empty text after the
        // last newline is skipped.
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto id = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);

        // The v2 hierarchy is the line "0::PATH". Where v1 lines stand beside it, both kinds feed
        // the same `tightest`.
        if (id == "0" && controllers.empty()) {
            const auto mount =
                find_cgroup_mount(mountinfo, "cgroup2", "").value_or(Mount{"/", "/sys/fs/cgroup"});
            for (const auto& directory : group_and_ancestors(root, mount, path))
                keep_smaller(tightest, v2_quota(directory));
            continue;
        }
        const auto names = split(controllers, ',');
        if (std::find(names.begin(), names.end(), "cpu") == names.end()) continue;
        const auto mount = find_cgroup_mount(mountinfo, "cgroup", "cpu");
        if (!mount) continue;
        for (const auto& directory : group_and_ancestors(root, *mount, path))
            keep_smaller(tightest, v1_quota(directory));
    }
    return tightest;
}

ProcessorFacts probe_processors() {
    // The initializers follow the field order of `ProcessorFacts`; all three have the same type,
    // so a swap would compile unnoticed.
    return {affinity_processor_count(), online_processor_count(), cgroup_processor_quota()};
}

}  // namespace harness
