#include "update/InstallDestination.h"
#include "update/Updater.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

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

const std::string& Updater::installScript() {
    static const std::string script = kInstallScript;
    return script;
}

std::string Updater::installDestination() const {
    const char* home = std::getenv("HOME");
    return installDestinationFor(platform_.bundle.ownBundlePath(), "/Applications",
                                 home ? home : "");
}

void Updater::install(const Staged& staged, std::shared_ptr<UpdateProgress> window,
                      std::function<void(std::string)> failure) {
    auto fail = [&failure](const char* text) {
        if (failure)
            failure(text);
    };
    const fs::path script = staged.work / "install.sh";
    if (!writeAtomically(script, installScript(), platform_.ids.uuid())) {
        fail("Could not prepare the installer.");
        return;
    }
    std::error_code ec;
    fs::permissions(script, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (ec) {
        fail("Could not prepare the installer.");
        return;
    }

    const std::string destination = installDestination();
    // Separate argv entries, never a command line: no path can change what the shell runs.
    const std::vector<std::string> arguments{
        script.string(), std::to_string(platform_.processes.ownPid()), staged.newApp.string(),
        destination, staged.work.string()};
    if (!platform_.tools.spawnDetached("/bin/sh", arguments)) {
        fail("Could not start the installer.");
        return;
    }
    log_.write("update installing " + staged.rel.version + " into " + destination);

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
