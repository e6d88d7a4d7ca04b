#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// A fresh folder for one test under $TMPDIR (or /tmp). It is removed when the test passed and
// kept, with its path printed, when it failed, so the files can be looked at.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    static std::string read(const std::filesystem::path& file);
    static void write(const std::filesystem::path& file, const std::string& content);
    // The names in a folder, sorted.
    static std::vector<std::string> names(const std::filesystem::path& folder);

private:
    std::filesystem::path path_;
};

} // namespace morvane::test
