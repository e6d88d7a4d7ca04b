#pragma once

#include "platform/BundleInfo.h"

namespace morvane {

class DesktopEntries;

// The program's own identity comes from its build settings; the bundle is the folder holding
// the executable. Other programs on Linux carry no information dictionary: where the bundle path
// is a desktop entry, its identifier ("CFBundleIdentifier") is the entry's file id and its
// category ("LSApplicationCategoryType") comes from Categories=; every other key finds nothing
// (the callers' fallbacks apply).
class LinuxBundleInfo : public BundleInfo {
public:
    // `entries` (optional) must outlive the object.
    LinuxBundleInfo(std::string bundleID, std::string version, DesktopEntries* entries = nullptr);

    std::optional<std::string> ownBundleID() const override;
    std::optional<std::string> ownVersion() const override;
    std::string ownBundlePath() const override;
    // The running program's own file (the target of /proc/self/exe); empty when unreadable.
    static std::string executablePath();
    // The README installed with the program at `programPath` (`<prefix>/share/doc/morvane/`
    // beside `<prefix>/bin/morvane`), else `builtIn`, the one the build names: an installed copy
    // must not lead to a source tree the machine may not have.
    static std::string helpFile(const std::string& programPath, const std::string& builtIn);
    std::string processName() const override;
    // Not yet: Linux has none of the signature tools the update checks run.
    bool canVerifySignatures() const override { return false; }
    std::optional<std::string> infoString(const std::string& bundlePath,
                                          const std::string& key) const override;
    // A desktop entry's Name=, else the file name without ".desktop".
    std::optional<std::string> displayName(const std::string& bundlePath) const override;

private:
    std::string bundleID_;
    std::string version_;
    DesktopEntries* entries_;
};

} // namespace morvane
