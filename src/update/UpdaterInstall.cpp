#include "update/InstallDestination.h"
#include "update/ReleaseSteps.h"
#include "update/Updater.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

bool folderIsWritable(const fs::path& folder) {
    if (folder.empty())
        return false;
    // Permission bits do not tell whether this user may write there (groups, ACLs, a read-only
    // mount, root), and the core has no access(2): so try it, with an empty file of a name
    // nobody else uses, created exclusively so that nothing existing is touched.
    std::random_device random;
    const unsigned long long tag = (static_cast<unsigned long long>(random()) << 32) ^ random();
    char name[48];
    std::snprintf(name, sizeof name, ".morvane-write-check-%016llx", tag);
    const fs::path probe = folder / name;
    std::FILE* file = std::fopen(probe.c_str(), "wx");
    if (!file)
        return false;
    std::fclose(file);
    std::error_code ignored;
    fs::remove(probe, ignored);
    return true;
}

std::string installDestinationFor(const std::string& bundlePath,
                                  const std::string& applicationsFolder,
                                  const std::string& homeFolder,
                                  const std::function<bool(const fs::path&)>& writable) {
    // A copy run from a translocated download or from a mounted disk image must not be
    // replaced where it is; it installs into an applications folder instead.
    const bool inPlace = bundlePath.ends_with(".app") &&
                         bundlePath.find("/AppTranslocation/") == std::string::npos &&
                         !bundlePath.starts_with("/Volumes/") &&
                         writable(fs::path(bundlePath).parent_path());
    if (inPlace)
        return bundlePath;
    if (writable(fs::path(applicationsFolder)))
        return applicationsFolder + "/Morvane.app";
    std::error_code ignored;
    fs::create_directories(fs::path(homeFolder + "/Applications"), ignored);
    return homeFolder + "/Applications/Morvane.app";
}

std::string macInstallDestination(const BundleInfo& bundle) {
    const char* home = std::getenv("HOME");
    return installDestinationFor(bundle.ownBundlePath(), "/Applications", home ? home : "");
}

std::string Updater::installDestination() const {
    return macInstallDestination(platform_.bundle);
}

void Updater::install(const Staged& staged, std::shared_ptr<UpdateProgress> window,
                      std::function<void(std::string)> failure) {
    const ReleaseSteps::Installing outcome = steps_->install(staged);
    if (!outcome.failure.empty()) {
        if (failure)
            failure(outcome.failure);
        return;
    }
    log_.write("update installing " + staged.rel.version + " into " + outcome.destination);

    handle().post([window = std::move(window)](Updater& u) { u.installStarted(window); });
}

void Updater::installStarted(const std::shared_ptr<UpdateProgress>& window) {
    if (window)
        window->setLabel("Restarting Morvane\u2026");
    installInProgress = false;
    if (hooks_.terminate)
        hooks_.terminate();
}

} // namespace morvane
