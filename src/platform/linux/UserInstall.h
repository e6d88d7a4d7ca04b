#pragma once

#include "platform/ToolRunner.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/ReleaseCheck.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The program installed for one user, updated in place by itself.
//
// Whole versions lie side by side under the root as `<root>/<version>/`; `<root>/current` is a
// relative link to the folder name of the version that runs, and `<root>/previous` one to the
// version that ran before it. The launcher and the autostart entry go through `current`, so
// flipping that one link is what switches versions.
//
// An install puts the new version in as `<root>/<version>` first and only then replaces the links,
// each by renaming a freshly made link over it, so at every instant `current` names a whole
// version. Nothing is removed by an install: the previous version stays until the new one has
// started and said so (markStarted), which then removes every version but the current and the
// previous one, and the leftovers of interrupted installs.
//
// One installer at a time: the root is the program's own, and the program is single-instance.
class UserInstall {
public:
    // The points of an install a test may stop it at, in the order they are reached.
    enum class Step {
        versionPlaced,    // <root>/<version> is whole and checked; no link changed yet
        previousLinkMade, // previous.new-XXXXXX made, not yet renamed
        currentLinkMade,  // current.new-XXXXXX made too, neither renamed yet
        previousReplaced, // previous renamed into place
        currentReplaced,  // current renamed into place, the folder not yet synced
    };
    using StepHook = std::function<void(Step)>;

    // root: `~/.local/opt/morvane` for the user (defaultRoot); a test gives a folder of its own.
    // versionTimeoutSec: how long a placed version's program may take to tell its version.
    explicit UserInstall(std::filesystem::path root, StepHook onStep = {},
                         double versionTimeoutSec = 20);

    // ~/.local/opt/morvane; empty when the home folder is unknown.
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return root_; }
    // <root>/current/bin/morvane: what the menu entry, autostart and a relaunch start.
    std::filesystem::path launcher() const;
    // The version `current` (or `previous`) names, when the link names an installed version.
    std::optional<std::string> currentVersion() const;
    std::optional<std::string> previousVersion() const;
    // The version a program file is the launcher of, when it is `<root>/<version>/bin/morvane`
    // (both sides with links resolved); none for any other copy, such as one under /usr.
    std::optional<std::string> versionOf(const std::filesystem::path& program) const;
    // The installed version folders' names, sorted.
    std::vector<std::string> versions() const;

    // Unpacks a verified release archive straight into <root>/<version> and switches to it.
    ReleaseCheck installArchive(const std::filesystem::path& archive, std::string_view version,
                                const UnpackLimits& limits = {});
    // Moves a folder already unpacked on the root's file system to <root>/<version> and switches
    // to it. A refused folder is left where it was; one refused after the move is removed.
    // `sizes`, when given, are the archive's files the placed tree must hold, each of its size.
    ReleaseCheck installFolder(const std::filesystem::path& unpacked, std::string_view version,
                               const ArchiveFileSizes* sizes = nullptr);

    // The two halves of an install, for a caller with steps of its own between them. place moves
    // the folder in as <root>/<version> and checks it there: every file of `sizes` with its
    // size, and its program telling `version` when run from there. A version refused after the
    // move is removed again; nothing else changes.
    ReleaseCheck place(const std::filesystem::path& unpacked, std::string_view version,
                       const ArchiveFileSizes* sizes = nullptr);
    // Makes a placed version current and the running one previous. Refused, every link as it
    // was, when a link cannot be made, renamed or put on disk.
    ReleaseCheck makeCurrent(const std::string& version);
    // Removes a placed version that did not become current (never the current or previous one).
    void discard(const std::string& version);

    // Called by the program at start with its own version: when it is the one `current` names,
    // removes every version but it and the previous one, and the leftovers of interrupted
    // installs. Refused, removing nothing, when `current` names another version.
    ReleaseCheck markStarted(std::string_view version);

    // Removes hidden unpack folders and unrenamed new links that an interrupted install left.
    void sweep() const;

    // Whether an unpacked release holds the program a version must have: an executable
    // `bin/morvane`.
    static bool holdsProgram(const std::filesystem::path& release);
    // What an unpacked release's program answered to --version: `started` is false when it could
    // not be run at all (not executable here, a folder mounted noexec, not a program of this
    // machine); `version`, trimmed, only when it ran, succeeded and said something within the
    // limit (timeout ends its whole process group, so a child it leaves cannot hold the answer
    // open either).
    struct VersionAnswer {
        bool started = false;
        std::optional<std::string> version;
    };
    static VersionAnswer askVersion(const std::filesystem::path& release, ToolRunner& tools,
                                    double timeoutSec);
    static std::optional<std::string> toldVersion(const std::filesystem::path& release,
                                                  ToolRunner& tools, double timeoutSec) {
        return askVersion(release, tools, timeoutSec).version;
    }

    // The one rule of what names a version: letters, digits and ". _ + ~ -", starting with a
    // letter or digit, no "..", at most kMaxVersionLength characters, and never a name of the
    // install's own (a link, or a leftover the sweep removes). --install-user, the updater and
    // the sweep all go by it.
    static bool isVersionName(std::string_view version);
    // What an interrupted install may leave in the root, and the sweep removes.
    static bool isLeftover(std::string_view name);
    static constexpr std::size_t kMaxVersionLength = 64;

    static constexpr const char* kBadVersion =
        "The update names its version in a way that cannot be installed, so it was not "
        "installed.";
    static constexpr const char* kExists =
        "This version is installed already, so it was not installed again.";
    static constexpr const char* kNoProgram =
        "The update does not contain the program, so it was not installed.";
    static constexpr const char* kOtherFileSystem =
        "The update was unpacked on another disk than the program's, so it was not installed.";
    static constexpr const char* kInstallFailed = "Could not install the update.";
    static constexpr const char* kNotWhole =
        "The update was not written whole, so it was not installed.";
    static constexpr const char* kCannotRun =
        "Morvane could not run the new version, so it was not installed.";
    static constexpr const char* kWrongVersion =
        "The downloaded update is not the version its release information names, so it was not "
        "installed.";
    static constexpr const char* kNotCurrent =
        "This copy of the program is not the installed current version, so nothing was removed.";

    // kInstallFailed with what the system said: "Could not install the update: <error>."
    static std::string installFailed(int error);

private:
    ReleaseCheck admit(std::string_view version) const;
    ReleaseCheck checkPlaced(const std::string& version, const ArchiveFileSizes* sizes) const;
    std::optional<std::string> linkVersion(const char* name) const;
    void step(Step at) const;

    std::filesystem::path root_;
    StepHook onStep_;
    double versionTimeoutSec_;
};

} // namespace morvane
