// Whole files read and written in one call, for tests that set up or inspect what a program
// wrote.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// Reads a whole file; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Writes `text` to `path` (replacing it) and gives it the permission bits `mode`. Throws when the
// file cannot be written, so a test never goes on with a setup it did not get.
void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode = 0644);

}  // namespace test_support
