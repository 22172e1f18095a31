// Temporary directories and files with names no other test (or test process) can share, removed
// with everything in them when the test is done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A fresh directory under the system's temporary directory (TMPDIR, else /tmp), made with
// mkdtemp and removed as a whole tree at the end of the scope.
class TempDir {
public:
    // `tag` starts the directory's name, so that a left-over directory names its test.
    explicit TempDir(std::string_view tag = "kyn-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the directory (the file is not created).
    [[nodiscard]] std::string file(std::string_view name) const;
    // Writes `content` at `relative` (taken inside the directory even when it starts with "/"),
    // creating the directories on the way. Most callers only want the file, not its path.
    // NOLINTNEXTLINE(modernize-use-nodiscard)
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // Makes a FIFO at `relative`, creating the directories on the way.
    // NOLINTNEXTLINE(modernize-use-nodiscard): as for write
    std::filesystem::path fifo(std::string_view relative) const;

private:
    [[nodiscard]] std::filesystem::path inside(std::string_view relative) const;

    std::filesystem::path path_;
};

// A fresh file holding `content`, made with mkstemp and removed at the end of the scope.
class TempFile {
public:
    explicit TempFile(std::string_view content, std::string_view tag = "kyn-test");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace test_support
