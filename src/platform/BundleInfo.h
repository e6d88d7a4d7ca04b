#pragma once

#include <optional>
#include <string>

namespace morvane {

// The program's own bundle and the metadata of other bundles on disk.
class BundleInfo {
public:
    virtual ~BundleInfo() = default;
    virtual std::optional<std::string> ownBundleID() const = 0;
    // The short version text; none when the bundle has none.
    virtual std::optional<std::string> ownVersion() const = 0;
    virtual std::string ownBundlePath() const = 0;
    virtual std::string processName() const = 0;
    // Whether this system has the code-signature checks a downloaded update must pass; without
    // them no update can ever be installed.
    virtual bool canVerifySignatures() const = 0;
    // One text entry of a bundle's information dictionary ("LSApplicationCategoryType",
    // "CFBundleIdentifier", "CFBundleShortVersionString"); none when missing or not text.
    virtual std::optional<std::string> infoString(const std::string& bundlePath,
                                                  const std::string& key) const = 0;
    // The name the file manager shows for an application's bundle ("TextEdit" for
    // "/Applications/TextEdit.app"); none when the path names nothing.
    virtual std::optional<std::string> displayName(const std::string& bundlePath) const = 0;
};

// Fresh identifiers.
class IdSource {
public:
    virtual ~IdSource() = default;
    // A random UUID in its standard upper-case text form with dashes.
    virtual std::string uuid() = 0;
};

} // namespace morvane
