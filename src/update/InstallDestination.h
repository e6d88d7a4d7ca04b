#pragma once

#include "platform/BundleInfo.h"

#include <filesystem>
#include <functional>
#include <string>

namespace morvane {

// Whether this user may create files in the folder (false for a missing folder).
bool folderIsWritable(const std::filesystem::path& folder);

// Updater::installDestination with the outside world given: the running bundle's path, the
// system-wide applications folder ("/Applications"), the home folder and the writability test.
std::string installDestinationFor(
    const std::string& bundlePath, const std::string& applicationsFolder,
    const std::string& homeFolder,
    const std::function<bool(const std::filesystem::path&)>& writable = folderIsWritable);

// Where the Mac's installer puts the new bundle: installDestinationFor with the running bundle
// and the user's home folder.
std::string macInstallDestination(const BundleInfo& bundle);

} // namespace morvane
