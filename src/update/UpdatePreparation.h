#pragma once

#include "update/Updater.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The start of every name the updater creates in its work parent (the steps' own folder or the
// temporary folder): work folders and the files being downloaded. Anything so named is the
// updater's to clean away.
inline constexpr const char* kUpdateWorkPrefix = "morvane-update-";
inline constexpr const char* kPrepareFailed = "Could not prepare the update.";
inline constexpr const char* kNoTempFolder =
    "There is no temporary folder to download the update into.";

// Removes a file or folder with everything in it; errors are ignored.
void removeUpdateFiles(const std::filesystem::path& path);

// One download's way from a file to a verified staged copy: the transfer's outcome, the size, the
// checksum, then the platform's own checks and staging (ReleaseSteps). It holds copies of what it
// needs (the ports, the steps, the folder its files go in, the size limit), so it runs on the HTTP
// client's thread or a background queue while the Updater, main-thread state only, may already be
// gone.
class Updater::Preparation {
public:
    // A size limit of 0 means none (the interactive route).
    // parent: the folder the download was written in, where the work folder is made.
    Preparation(const Platform& platform, const Steps& steps, std::filesystem::path tempDir,
                double sizeLimitBytes)
        : platform_(platform), steps_(steps), tempDir_(std::move(tempDir)),
          sizeLimitBytes_(sizeLimitBytes) {}

    // `downloaded` is the file the transfer wrote (none when it wrote nothing); it is gone when a
    // failure is returned. `checking` runs once the transfer is known good, before the checks.
    Prepared run(std::optional<std::filesystem::path> downloaded, const HttpResponse& response,
                 Release release, const std::function<void()>& checking) const;

    const ReleaseSteps& steps() const { return *steps_; }

private:
    Platform platform_;
    Steps steps_;
    std::filesystem::path tempDir_;
    double sizeLimitBytes_;
};

} // namespace morvane
