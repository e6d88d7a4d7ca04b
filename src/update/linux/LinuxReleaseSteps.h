#pragma once

#include "platform/ToolRunner.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/ReleaseCheck.h"
#include "platform/linux/UserInstall.h"
#include "update/ReleaseSteps.h"

#include <filesystem>
#include <functional>
#include <string>

namespace morvane {

// The updater's steps on Linux, for a copy installed per user (UserInstall).
//
// A release is a tar archive (plain, gzip or xz) with the program under bin/ and its data under
// share/. Staging checks the feed's checksum and the archive's detached Ed25519 signature against
// the maker's key, unpacks it into the work folder with ReleaseArchive's refusals and size caps,
// and asks the unpacked program for its version, which must be the feed's. The work folders are
// in a private folder inside the install's root, so the staged program runs where the installed
// one will. Checks and unpack read one open file, never the path again. Installing checks the
// signature once more, moves the staged tree in beside the running version, checks it there
// against the archive, flips `current`, and starts the new version through `current` once this
// process has ended.
//
// Any other copy (installed by the package manager under /usr, or run from a build folder) is
// never written to: the offer opens the release page.
class LinuxReleaseSteps final : public ReleaseSteps {
public:
    struct Settings {
        // The maker's Ed25519 public key: PEM text, or the one base64 line inside it. Empty:
        // no update is installed.
        std::string publicKey;
        // The per-user install (UserInstall's root).
        std::filesystem::path root;
        // The running program file.
        std::filesystem::path program;
        // This process, which the new version waits for.
        int ownPid = 0;
        // How long the downloaded program may take to tell its version.
        int versionTimeoutSec = 10;
        // How much a release may unpack to.
        UnpackLimits limits = {};
        // Runs once a download's signature has passed, before it is unpacked: a test changes
        // the file there.
        std::function<void(const std::filesystem::path& download)> checked = {};
    };

    LinuxReleaseSteps(Settings settings, ToolRunner& tools);

    std::string cannotInstall() const override;
    std::string feedPath() const override;
    std::string downloadName() const override;
    Folder workParent() const override;
    Staging stage(const std::filesystem::path& download, const std::filesystem::path& work,
                  const Updater::Release& release) const override;
    bool stillGenuine(const Updater::Staged& staged) const override;
    Installing install(const Updater::Staged& staged) const override;

    // The key as PEM text: a bare base64 line gets its armour; anything else is kept as it is.
    static std::string publicKeyPem(const std::string& key);
    // What the new version's starter runs with /bin/sh: wait up to 30 s for the old process,
    // then start the launcher. Arguments: the old pid, the launcher.
    static const char* relaunchScript();

    static constexpr const char* kNoKey =
        " This copy has no signing key built in, so it cannot check an update and does not "
        "install one itself: the release page opens for you to get it there.";
    static constexpr const char* kPackaged =
        " This copy was installed by the package manager, which updates it: the release page "
        "opens for you to get the new version there.";
    static constexpr const char* kNotPerUser =
        " This copy does not run from a per-user install, so Morvane does not replace it "
        "itself: the release page opens for you to get it there.";
    static constexpr const char* kWrongVersion = UserInstall::kWrongVersion;
    static constexpr const char* kCannotRun = UserInstall::kCannotRun;
    // Inside the root: the update's files are this user's alone, a staged program runs where
    // the installed one will, and the install moves the staged tree rather than copying it.
    static constexpr const char* kWorkFolder = ".updates";
    static constexpr const char* kCannotRestart =
        "The new version is installed but could not be started; it starts the next time "
        "Morvane is opened.";

private:
    ReleaseCheck verified(const std::filesystem::path& archive,
                          const Updater::Release& release) const;

    Settings settings_;
    std::string keyPem_;
    ToolRunner& tools_;
};

} // namespace morvane
