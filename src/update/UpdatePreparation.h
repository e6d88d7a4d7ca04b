#pragma once

#include "update/Updater.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The start of every name the updater creates in the temporary folder: work folders and the
// files being downloaded. Anything so named is the updater's to clean away.
inline constexpr const char* kUpdateWorkPrefix = "morvane-update-";

// Removes a file or folder with everything in it; errors are ignored.
void removeUpdateFiles(const std::filesystem::path& path);

// One download's way from a file to a verified staged copy: the checksum, the signature checks,
// the disk image and the copy out of it. It holds copies of what it needs (the ports, the
// temporary folder, the size limit), so it runs on the HTTP client's thread or a background
// queue while the Updater, main-thread state only, may already be gone.
class Updater::Preparation {
public:
    // A size limit of 0 means none (the interactive route).
    Preparation(const Platform& platform, std::filesystem::path tempDir, double sizeLimitBytes)
        : platform_(platform), tempDir_(std::move(tempDir)), sizeLimitBytes_(sizeLimitBytes) {}

    // `downloaded` is the file the transfer wrote (none when it wrote nothing); it is gone when a
    // failure is returned. `checking` runs once the transfer is known good, before the checks.
    Prepared run(std::optional<std::filesystem::path> downloaded, const HttpResponse& response,
                 Release release, const std::function<void()>& checking) const;

    bool verifyDiskImage(const std::filesystem::path& image) const;
    bool verifyApp(const std::filesystem::path& bundle) const;

private:
    int runTool(const std::string& path, const std::vector<std::string>& arguments) const;

    Platform platform_;
    std::filesystem::path tempDir_;
    double sizeLimitBytes_;
};

} // namespace morvane
