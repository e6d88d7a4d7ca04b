#include "update/InstallDestination.h"
#include "update/ReleaseSteps.h"
#include "update/UpdatePreparation.h"

#include <fstream>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBundleName = "Morvane.app";
// The identifier the code-signing requirement of a genuine update names.
constexpr const char* kSignedIdentifier = "com.morvane.app";

constexpr const char* kImageNotSigned =
    "The downloaded file is not signed by Ostelle, so it was not opened or installed.";
constexpr const char* kAttachFailed = "Could not open the downloaded disk image.";
constexpr const char* kAppNotSigned =
    "The downloaded update is not signed by Ostelle, so it was not installed.";
constexpr const char* kCannotVerify =
    " This system cannot check an update's signature, so Morvane does not install it itself: "
    "the release page opens for you to get it there.";

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

// The script as the installer's process runs it: lines joined by single line feeds, none after
// the last one. Arguments: the program's pid, the new bundle, the destination, the work folder.
// Each step either works on a copy beside the destination or is a rename, so a whole bundle is
// kept at every instant (at DEST, or in the backup while DEST is empty), and the backup is whole
// whenever it exists: a run cut short is first undone from it, then simply run again. The work
// folder is renamed before it is removed, so a later run never installs half a new bundle.
constexpr const char* kInstallScript = R"sh(#!/bin/sh
PID="$1"; NEW="$2"; DEST="$3"; WORK="$4"
i=0
while kill -0 "$PID" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.2; i=$((i+1)); done
BAK="$DEST.updating"; NEXT="$DEST.incoming"; OLD="$DEST.discarded"
rm -rf "$NEXT" "$OLD"
if [ -d "$BAK" ]; then
  if [ -e "$DEST" ]; then mv "$DEST" "$OLD" || { /usr/bin/open "$DEST"; exit 1; }; fi
  mv "$BAK" "$DEST" || exit 1
  rm -rf "$OLD"
fi
if [ -d "$NEW" ] && /usr/bin/ditto "$NEW" "$NEXT"; then
  if [ -d "$DEST" ]; then mv "$DEST" "$BAK" || { rm -rf "$NEXT"; /usr/bin/open "$DEST"; exit 1; }; fi
  if mv "$NEXT" "$DEST"; then
    /usr/bin/xattr -dr com.apple.quarantine "$DEST" 2>/dev/null
    if [ -d "$BAK" ]; then mv "$BAK" "$OLD" && rm -rf "$OLD"; fi
  elif [ -d "$BAK" ]; then
    mv "$BAK" "$DEST"
  fi
fi
rm -rf "$NEXT"
if [ -d "$WORK" ]; then mv "$WORK" "$WORK.removed" && rm -rf "$WORK.removed"; fi
/usr/bin/open "$DEST")sh";

// Writes through a temporary file in the same folder and a rename, so the installer never
// starts on half a script.
bool writeAtomically(const fs::path& file, const std::string& text, const std::string& unique) {
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "." + unique);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

const std::string& Updater::installScript() {
    static const std::string script = kInstallScript;
    return script;
}

std::string MacReleaseSteps::cannotInstall() const {
    // Without signature checks every install would fail at the checks, after the download.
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
// outright when the build has no team identifier.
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
    if (!writeAtomically(script, Updater::installScript(), platform_.ids.uuid()))
        return {{}, "Could not prepare the installer."};
    std::error_code ec;
    fs::permissions(script, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (ec)
        return {{}, "Could not prepare the installer."};

    const std::string destination = macInstallDestination(platform_.bundle);
    // Separate argv entries, never a command line: no path can change what the shell runs.
    const std::vector<std::string> arguments{
        script.string(), std::to_string(platform_.processes.ownPid()), staged.newApp.string(),
        destination, staged.work.string()};
    if (!platform_.tools.spawnDetached("/bin/sh", arguments))
        return {{}, "Could not start the installer."};
    return {destination, {}};
}

} // namespace morvane
