#pragma once

#include "platform/linux/ReleaseCheck.h"
#include "platform/linux/UserInstall.h"

#include <filesystem>
#include <functional>
#include <string>

namespace morvane {

// Installs a release archive for this user (`morvane --install-user ARCHIVE`): the version it
// holds becomes the install's current one, and the menu entry, the icons and an existing login
// item are made to start it through `current`, so the updater's switches carry them along.
//
// The archive is unpacked into a hidden folder inside the root, on the same file system, so the
// version is renamed into place whole and checked there; an interrupted run leaves only that
// folder, which the next start sweeps. The version is the one the unpacked program reports.
class UserSetup {
public:
    // One line for the user per thing done.
    using Say = std::function<void(const std::string&)>;

    // desktopId: the menu entry's file name without ".desktop" (the bundle identifier);
    // versionTimeout: how long the unpacked program may take to tell its version, in seconds.
    UserSetup(UserInstall& install, std::string desktopId, double versionTimeout = 20);

    // Stops at the first failure, with its text: the new version is removed again, and the
    // version that was current stays so. The lines are said once it is all done.
    ReleaseCheck install(const std::filesystem::path& archive, const Say& say);

    // $XDG_DATA_HOME/applications/<desktopId>.desktop.
    std::filesystem::path menuEntryPath() const;

    static constexpr const char* kNoVersion =
        "The program in the archive did not tell its version, so it was not installed.";
    static constexpr const char* kNoMenuEntry =
        "The archive holds no menu entry, so none was written.";

private:
    ReleaseCheck placeVersion(const std::filesystem::path& archive, std::string& version);
    ReleaseCheck writeMenuEntry(const std::string& version, const Say& say);
    ReleaseCheck linkIcons(const std::string& version, const Say& say);
    ReleaseCheck followLoginItem(const Say& say);

    UserInstall& install_;
    std::string desktopId_;
    double versionTimeout_;
};

} // namespace morvane
