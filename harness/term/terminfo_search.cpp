/*
 * Turns a snapshot of environment variables into a decoded terminal description. The variables
 * yield an ordered directory list, the first existing file for TERM in that list is decoded, and a
 * built-in description may stand in when that gives nothing. After the snapshot, the search
 * depends only on the struct and the file system, so a caller can fill the struct by hand. Paths
 * stay without the root prefix until the file system is asked about them.
 */
#include "harness/term/terminfo_search.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/core/settings.hpp"
#include "harness/core/utf8.hpp"

namespace harness {
namespace {

constexpr const char* system_database = "/usr/share/terminfo";

// The account database's home directory of the current user.
std::optional<std::string> account_home_directory() {
    // sysconf gives -1 when it has no figure, so 1024 is only a first guess that the loop can
    // enlarge.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
    while (true) {
        std::string buffer(size, '\0');
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small. Doubling from 1024 stops at 1 MiB, where a
        // further ERANGE falls through to the failure return.
        if (error == ERANGE && size < (1U << 20)) {
            size *= 2;
            continue;
        }
        // A user without an entry is reported as error 0 with a null result, so both must be
        // checked.
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
        // pw_dir points into the local buffer, so the text is copied out before the buffer dies.
        return std::string(found->pw_dir);
    }
}

// Joins path pieces the way a path type does: an absolute piece replaces what came before, and
// an empty base leaves the piece relative.
std::string join(const std::string& base, const std::string& piece) {
    if (!piece.empty() && piece.front() == '/') return piece;
    if (base.empty()) return piece;
    if (base.back() == '/') return base + piece;
    return base + "/" + piece;
}

std::string on_root(const TerminfoEnvironment& env, const std::string& path) {
    if (env.root.empty() || path.empty() || path.front() != '/') return path;
    return env.root + path;
}

bool exists(const TerminfoEnvironment& env, const std::string& path) {
    struct stat status {};
    return ::stat(on_root(env, path).c_str(), &status) == 0;
}

// No padding, and zero gives "0" because the loop runs at least once. For "x", code 120, it
// prepends 8 and then 7, giving "78".
std::string lowercase_hex(char32_t code) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[code % 16]);
        code /= 16;
    } while (code != 0);
    return digits;
}

}  // namespace

TerminfoEnvironment TerminfoEnvironment::from_process() {
    TerminfoEnvironment env;
    env.term = environment_bytes("TERM");
    env.terminfo = environment_bytes("TERMINFO");
    env.terminfo_dirs = environment_bytes("TERMINFO_DIRS");
    env.home = environment_bytes("HOME");
    env.msyscon = environment_bytes("MSYSCON");
    if (!env.home) env.account_home = account_home_directory();
    return env;
}

std::vector<std::string> terminfo_directories(const TerminfoEnvironment& env) {
    std::vector<std::string> directories;
    if (env.terminfo) directories.push_back(*env.terminfo);
    // A value that is not UTF-8 is treated as unset. A valid one ends the list here, so neither
    // the home directory nor the built-in ones are searched.
    if (env.terminfo_dirs && is_valid_utf8(*env.terminfo_dirs)) {
        std::string_view rest = *env.terminfo_dirs;
        while (true) {
            const auto colon = rest.find(':');
            const std::string piece(rest.substr(0, colon));
            // An empty piece stands for the system database: "a::b" gives a, /usr/share/terminfo,
            // b.
            directories.push_back(piece.empty() ? system_database : piece);
            // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would never end.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return directories;
    }
    const auto& home = env.home ? env.home : env.account_home;
    if (home) directories.push_back(join(*home, ".terminfo"));
    for (const char* directory :
         {"/etc/terminfo", "/lib/terminfo", system_database, "/boot/system/data/terminfo"}) {
        directories.emplace_back(directory);
    }
    return directories;
}

std::optional<std::string> find_description_path(const TerminfoEnvironment& env) {
    if (!env.term || env.term->empty() || !is_valid_utf8(*env.term)) return std::nullopt;
    const std::string& term = *env.term;
    // A name is one path component: "/" in TERM could reach files outside the database (or,
    // starting with "/", replace the directory altogether).
    if (term.find('/') != std::string::npos) return std::nullopt;
    // TERM is well-formed UTF-8 here, so its first character decodes.
    const Utf8Character first = decode_utf8(term, 0);
    const std::string spelled = term.substr(0, first.length);
    const char32_t code = first.code;
    for (const auto& directory : terminfo_directories(env)) {
        if (!exists(env, directory)) continue;
        // Databases name the subdirectory by the first character or by its hex code: "xterm" is
        // tried as x/xterm, then 78/xterm.
        for (const auto& subdirectory : {spelled, lowercase_hex(code)}) {
            const std::string path = join(join(directory, subdirectory), term);
            // exists() adds the root itself, so it gets the bare path; the caller opens the file
            // directly and needs the rooted one.
            if (exists(env, path)) return on_root(env, path);
        }
    }
    return std::nullopt;
}

std::optional<TerminalDescription> load_terminal_description(const TerminfoEnvironment& env) {
    // This guards the fallback too. An empty TERM, or one with "/", passes here, finds no file and
    // can still get the fallback.
    if (!env.term || !is_valid_utf8(*env.term)) return std::nullopt;
    if (const auto path = find_description_path(env)) {
        // A file that is rejected does not resume the search in later directories.
        auto read = read_terminal_description_file(*path);
        if (auto* description = std::get_if<TerminalDescription>(&read)) {
            return std::move(*description);
        }
    }
    if (env.msyscon == "mintty.exe") return fallback_description();
    return std::nullopt;
}

TerminalDescription fallback_description() {
    TerminalDescription description;
    description.names = {"cygwin"};
    description.numbers = {{"colors", 8}};
    description.strings = {{"sgr0", "\x1b[0m"},
                           {"bold", "\x1b[1m"},
                           {"setaf", "\x1b[3%p1%dm"},
                           {"setab", "\x1b[4%p1%dm"}};
    return description;
}

}  // namespace harness
