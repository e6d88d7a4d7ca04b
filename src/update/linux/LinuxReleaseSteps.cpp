#include "update/linux/LinuxReleaseSteps.h"

#include "platform/linux/PosixPrivateFiles.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/ReleaseSignature.h"
#include "platform/linux/TextFiles.h"
#include "platform/linux/UserFiles.h"
#include "platform/linux/UserInstall.h"

#include <system_error>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStageFolder = "stage";

} // namespace

LinuxReleaseSteps::LinuxReleaseSteps(Settings settings, ToolRunner& tools)
    : settings_(std::move(settings)), keyPem_(publicKeyPem(settings_.publicKey)), tools_(tools) {}

std::string LinuxReleaseSteps::publicKeyPem(const std::string& key) {
    const std::string line = textfiles::trim(key);
    if (line.empty() || line.find("-----BEGIN") != std::string::npos)
        return line.empty() ? std::string() : key;
    return "-----BEGIN PUBLIC KEY-----\n" + line + "\n-----END PUBLIC KEY-----\n";
}

const char* LinuxReleaseSteps::relaunchScript() {
    return "PID=\"$1\"; APP=\"$2\"; i=0\n"
           "while kill -0 \"$PID\" 2>/dev/null && [ $i -lt 150 ]; do sleep 0.2; i=$((i+1)); done\n"
           "exec \"$APP\"";
}

std::string LinuxReleaseSteps::cannotInstall() const {
    if (keyPem_.empty())
        return kNoKey;
    if (UserInstall(settings_.root).versionOf(settings_.program))
        return {};
    const std::string program = settings_.program.string();
    return program.starts_with("/usr/") ? kPackaged : kNotPerUser;
}

std::string LinuxReleaseSteps::feedPath() const {
    return "/dl/morvane/linux/latest.json";
}

std::string LinuxReleaseSteps::downloadName() const {
    return "update.tar";
}

ReleaseSteps::Folder LinuxReleaseSteps::workParent() const {
    const fs::path folder = settings_.root / kWorkFolder;
    // Made with its parents, and taken only as a folder of this user's alone, checked on its
    // open descriptor.
    std::string why;
    if (!PosixPrivateFolder::open(folder, why))
        return {{}, why};
    return {folder, {}};
}

ReleaseCheck LinuxReleaseSteps::verified(const fs::path& archive,
                                         const Updater::Release& release) const {
    return ReleaseSignature(keyPem_).verify(archive, release.sha256, release.signature);
}

ReleaseSteps::Staging LinuxReleaseSteps::stage(const fs::path& download, const fs::path& work,
                                               const Updater::Release& release) const {
    // Checked and unpacked through one open file: what passed is what is unpacked.
    const std::optional<userfiles::OpenFile> file = userfiles::OpenFile::open(download);
    if (!file)
        return {std::nullopt, ReleaseSignature::kUnreadable};
    if (const ReleaseCheck check = verified(file->path(), release); !check)
        return {std::nullopt, check.failure};
    // Checked before anything is unpacked: the version becomes a folder name of the install.
    if (!UserInstall::isVersionName(release.version))
        return {std::nullopt, UserInstall::kBadVersion};
    if (settings_.checked)
        settings_.checked(download);
    const fs::path staged = work / kStageFolder;
    if (const ReleaseCheck check = ReleaseArchive::unpack(file->fd(), staged, settings_.limits);
        !check)
        return {std::nullopt, check.failure};
    if (!UserInstall::holdsProgram(staged))
        return {std::nullopt, UserInstall::kNoProgram};
    // The archive is the maker's, so its program may run; a copy that cannot start here, or is
    // not the release the feed names, is not installed.
    const UserInstall::VersionAnswer told =
        UserInstall::askVersion(staged, tools_, settings_.versionTimeoutSec);
    if (!told.version)
        return {std::nullopt, kCannotRun};
    if (*told.version != release.version)
        return {std::nullopt, kWrongVersion};
    return {staged, {}};
}

bool LinuxReleaseSteps::stillGenuine(const Updater::Staged& staged) const {
    return UserInstall::holdsProgram(staged.newApp) &&
           verified(staged.work / downloadName(), staged.rel).ok;
}

ReleaseSteps::Installing LinuxReleaseSteps::install(const Updater::Staged& staged) const {
    // The archive is checked once more, and the staged tree must hold each of its files whole.
    const std::optional<userfiles::OpenFile> file =
        userfiles::OpenFile::open(staged.work / downloadName());
    if (!file)
        return {{}, ReleaseSignature::kUnreadable};
    if (const ReleaseCheck check = verified(file->path(), staged.rel); !check)
        return {{}, check.failure};
    const std::optional<ArchiveFileSizes> sizes = ReleaseArchive::fileSizes(file->fd());
    if (!sizes)
        return {{}, ReleaseArchive::kUnreadable};
    UserInstall install(settings_.root, {}, settings_.versionTimeoutSec);
    if (const ReleaseCheck check =
            install.installFolder(staged.newApp, staged.rel.version, &*sizes);
        !check)
        return {{}, check.failure};
    // The version is whole in the install; nothing in the work folder is needed any more.
    std::error_code ignored;
    fs::remove_all(staged.work, ignored);
    const std::string destination = (settings_.root / staged.rel.version).string();
    // Separate argv entries, never a command line: no path can change what the shell runs.
    if (!tools_.spawnDetached("/bin/sh",
                              {"-c", relaunchScript(), "morvane-relaunch",
                               std::to_string(settings_.ownPid), install.launcher().string()}))
        return {destination, kCannotRestart};
    return {destination, {}};
}

} // namespace morvane
