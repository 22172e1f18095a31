// Finding the terminal's compiled description through TERM, TERMINFO, TERMINFO_DIRS and HOME.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "harness/term/terminal_description.hpp"

namespace harness {

// The inputs of the search. Each variable is its raw bytes, or none when unset.
struct TerminfoEnvironment {
    std::optional<std::string> term;
    std::optional<std::string> terminfo;
    std::optional<std::string> terminfo_dirs;
    std::optional<std::string> home;
    std::optional<std::string> msyscon;
    // The current user's home directory from the account database; consulted only when `home`
    // is unset.
    std::optional<std::string> account_home;
    // Prefixed to every absolute path before the file system is asked about it; empty except in
    // tests, which lay out a whole file system under a temporary directory.
    std::string root;

    // The process's own environment; the account database is asked only when HOME is unset.
    [[nodiscard]] static TerminfoEnvironment from_process();
};

// The directories to search, in order (before any existence check).
[[nodiscard]] std::vector<std::string> terminfo_directories(const TerminfoEnvironment& env);

// The first existing description path for the environment's TERM, if any. A TERM that is unset,
// empty, not UTF-8 or holds "/" names no file (a "/" would let TERM climb out of the directory).
[[nodiscard]] std::optional<std::string> find_description_path(const TerminfoEnvironment& env);

// The description the search settles on: the file found for TERM, else the built-in fallback
// when MSYSCON is "mintty.exe" (but never when TERM is unset or not UTF-8), else nothing.
// Why nothing was found is deliberately not reported: the run just goes without colour.
[[nodiscard]] std::optional<TerminalDescription> load_terminal_description(
    const TerminfoEnvironment& env);

// The description used for a known console that has no database entry of its own.
[[nodiscard]] TerminalDescription fallback_description();

}  // namespace harness
