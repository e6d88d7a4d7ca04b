#pragma once

#include "platform/Platform.h"
#include "update/ReleaseSteps.h"

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::sim {

// Release steps of a simulated Mac, for the tests of the updater's own flow: a signed disk image
// whose bundle is copied out and checked, all through the platform's tool runner, so a test
// scripts each tool's answer and finds every call recorded. install() hands the staged bundle to
// a detached "/bin/sh" running <work>/install.sh with the pid, the new bundle, the running bundle
// (the destination) and the work folder; the script itself is a stand-in.
class MacReleaseSteps final : public ReleaseSteps {
public:
    explicit MacReleaseSteps(const Platform& platform) : platform_(platform) {}

    static constexpr const char* kImageNotSigned =
        "The downloaded file is not signed by Ostelle, so it was not opened or installed.";
    static constexpr const char* kAttachFailed = "Could not open the downloaded disk image.";
    static constexpr const char* kAppNotSigned =
        "The downloaded update is not signed by Ostelle, so it was not installed.";
    static constexpr const char* kCannotVerify =
        " This system cannot check an update's signature, so Morvane does not install it itself: "
        "the release page opens for you to get it there.";
    static constexpr const char* kCannotPrepare = "Could not prepare the installer.";
    static constexpr const char* kCannotStart = "Could not start the installer.";

    std::string cannotInstall() const override;
    std::string feedPath() const override;
    std::string downloadName() const override;
    Staging stage(const std::filesystem::path& download, const std::filesystem::path& work,
                  const Updater::Release& release) const override;
    bool stillGenuine(const Updater::Staged& staged) const override;
    Installing install(const Updater::Staged& staged) const override;

private:
    bool verifyDiskImage(const std::filesystem::path& image) const;
    bool verifyApp(const std::filesystem::path& bundle) const;
    int runTool(const std::string& path, const std::vector<std::string>& arguments) const;

    Platform platform_;
};

} // namespace morvane::sim
