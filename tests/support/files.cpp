/*
 * Reads and writes whole files in binary mode; a failed read yields an empty string, while a
 * failed write or chmod throws.
 */
#include "tests/support/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a late error such as a full disk shows in the check below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // Sets the exact bits whatever the umask, also on an existing file.
    if (::chmod(path.c_str(), mode) != 0)
        throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
}

}  // namespace test_support
