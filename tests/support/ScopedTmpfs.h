#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/mount.h>

namespace morvane::test {

// A tmpfs mounted at `at` (made if missing) for one test, with mount(8)'s options ("size=64k",
// "noexec"), and unmounted when it ends; declare it after the TempDir it lies in. Where mounting
// is not allowed (no CAP_SYS_ADMIN) mounted() is false and reason() says why, for a GTEST_SKIP.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::filesystem::path& at, const std::string& options) : at_(at) {
        std::error_code ec;
        std::filesystem::create_directories(at, ec);
        // "noexec" is a flag of the mount, the rest are tmpfs's own options.
        unsigned long flags = MS_NOSUID | MS_NODEV;
        std::string data;
        std::stringstream list(options);
        for (std::string option; std::getline(list, option, ',');) {
            if (option == "noexec")
                flags |= MS_NOEXEC;
            else
                data += (data.empty() ? "" : ",") + option;
        }
        if (::mount("tmpfs", at.c_str(), "tmpfs", flags, data.c_str()) == 0)
            mounted_ = true;
        else
            reason_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) +
                      "); the test runs as root, or with CAP_SYS_ADMIN";
    }
    ~ScopedTmpfs() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string reason_;
};

// Fills the file system `folder` lies on: a file as large as it takes, then empty files until no
// inode is left. Kept in `folder`, which the caller removes to free the space again.
inline void fillDisk(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    if (FILE* big = std::fopen((folder / "big").c_str(), "wb")) {
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), big) == block.size())
            ;
        std::fclose(big);
    }
    for (int i = 0; i < 1000000; ++i) {
        FILE* one = std::fopen((folder / std::to_string(i)).c_str(), "wb");
        if (!one)
            break;
        std::fclose(one);
    }
}

} // namespace morvane::test
