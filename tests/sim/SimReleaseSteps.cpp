#include "sim/SimReleaseSteps.h"

#include "update/UpdatePreparation.h"

#include <fstream>
#include <system_error>

namespace morvane::sim {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundleName = "Morvane.app";
// The identifier the code-signing requirement of a genuine update names.
constexpr const char* kSignedIdentifier = "com.morvane.app";

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

} // namespace

std::string MacReleaseSteps::cannotInstall() const {
    return platform_.bundle.canVerifySignatures() ? std::string() : kCannotVerify;
}

std::string MacReleaseSteps::feedPath() const {
    return "/dl/morvane/latest.json";
}

std::string MacReleaseSteps::downloadName() const {
    return "update.dmg";
}

ReleaseSteps::Staging MacReleaseSteps::stage(const fs::path& image, const fs::path& work,
                                             const Updater::Release& release) const {
    const fs::path mount = work / "mnt";
    const fs::path stage = work / "stage";
    {
        std::error_code ec;
        fs::create_directories(mount, ec);
        if (!ec)
            fs::create_directories(stage, ec);
        if (ec)
            return {std::nullopt, kPrepareFailed};
    }
    if (!verifyDiskImage(image))
        return {std::nullopt, kImageNotSigned};
    if (runTool("/usr/bin/hdiutil", {"attach", "-nobrowse", "-readonly", "-noverify", "-noautoopen",
                                     "-mountpoint", mount.string(), image.string()}) != 0)
        return {std::nullopt, kAttachFailed};
    const fs::path newApp = stage / kBundleName;
    const int copied = runTool("/usr/bin/ditto", {(mount / kBundleName).string(), newApp.string()});
    runTool("/usr/bin/hdiutil", {"detach", mount.string(), "-force"});

    const auto& bundle = platform_.bundle;
    const auto version = bundle.infoString(newApp.string(), "CFBundleShortVersionString");
    const bool genuine =
        copied == 0 && version && *version == release.version &&
        bundle.infoString(newApp.string(), "CFBundleIdentifier") == bundle.ownBundleID() &&
        verifyApp(newApp);
    if (!genuine)
        return {std::nullopt, kAppNotSigned};

    std::error_code ignored;
    fs::remove(image, ignored);
    return {newApp, {}};
}

bool MacReleaseSteps::stillGenuine(const Updater::Staged& staged) const {
    return verifyApp(staged.newApp);
}

// A requirement naming an empty team would not pin the maker at all, so both checks refuse
// outright when there is no team identifier.
bool MacReleaseSteps::verifyDiskImage(const fs::path& image) const {
    const std::string& team = platform_.endpoints.teamID;
    if (team.empty())
        return false;
    const std::string requirement =
        "anchor apple generic and certificate leaf[subject.OU] = " + quoted(team);
    return runTool("/usr/bin/codesign", {"--verify", "-R=" + requirement, image.string()}) == 0;
}

bool MacReleaseSteps::verifyApp(const fs::path& bundle) const {
    const std::string& team = platform_.endpoints.teamID;
    if (team.empty())
        return false;
    const std::string requirement = std::string("anchor apple generic and identifier ") +
                                    quoted(kSignedIdentifier) +
                                    " and certificate leaf[subject.OU] = " + quoted(team);
    if (runTool("/usr/bin/codesign",
                {"--verify", "--deep", "--strict", "-R=" + requirement, bundle.string()}) != 0)
        return false;
    return runTool("/usr/sbin/spctl", {"--assess", "--type", "execute", bundle.string()}) == 0;
}

int MacReleaseSteps::runTool(const std::string& path,
                             const std::vector<std::string>& arguments) const {
    return platform_.tools.run(path, arguments).exitStatus;
}

ReleaseSteps::Installing MacReleaseSteps::install(const Updater::Staged& staged) const {
    const fs::path script = staged.work / "install.sh";
    {
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << "# the simulated installer\n";
        if (!out)
            return {{}, kCannotPrepare};
    }
    const std::string destination = platform_.bundle.ownBundlePath();
    const std::vector<std::string> arguments{
        script.string(), std::to_string(platform_.processes.ownPid()), staged.newApp.string(),
        destination, staged.work.string()};
    if (!platform_.tools.spawnDetached("/bin/sh", arguments))
        return {{}, kCannotStart};
    return {destination, {}};
}

} // namespace morvane::sim
