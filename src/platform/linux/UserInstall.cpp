#include "platform/linux/UserInstall.h"

#include "platform/linux/TextFiles.h"
#include "platform/linux/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCurrent = "current";
constexpr const char* kPrevious = "previous";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// What an interrupted install may leave: ReleaseArchive's hidden unpack folders and new links.
bool isLeftover(std::string_view name) {
    return (startsWith(name, ".") && name.find(".unpack-") != std::string_view::npos) ||
           startsWith(name, std::string(kCurrent) + ".new-") ||
           startsWith(name, std::string(kPrevious) + ".new-");
}

std::string randomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix += kChars[pick(device)];
    return suffix;
}

} // namespace

UserInstall::UserInstall(fs::path root, StepHook onStep)
    : root_(std::move(root)), onStep_(std::move(onStep)) {}

fs::path UserInstall::defaultRoot() {
    const fs::path home = userfiles::homeFolder();
    return home.empty() ? fs::path() : home / ".local" / "opt" / "morvane";
}

bool UserInstall::holdsProgram(const fs::path& release) {
    struct stat st {};
    const fs::path program = release / "bin" / "morvane";
    return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

std::optional<std::string> UserInstall::toldVersion(const fs::path& release, ToolRunner& tools,
                                                    double timeoutSec) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", timeoutSec);
    const ToolResult told = tools.run(
        "/usr/bin/timeout",
        {"--kill-after=2", limit, (release / "bin" / "morvane").string(), "--version"}, true);
    std::string version = textfiles::trim(told.standardOutput);
    if (told.exitStatus != 0 || version.empty())
        return std::nullopt;
    return version;
}

fs::path UserInstall::launcher() const {
    return root_ / kCurrent / "bin" / "morvane";
}

bool UserInstall::isVersionName(std::string_view version) {
    if (version.empty() || version == kCurrent || version == kPrevious ||
        version.find("..") != std::string_view::npos)
        return false;
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!plain(version.front()))
        return false;
    return std::all_of(version.begin(), version.end(), [&](char c) {
        return plain(c) || c == '.' || c == '_' || c == '+' || c == '~' || c == '-';
    });
}

std::optional<std::string> UserInstall::linkVersion(const char* name) const {
    std::error_code ec;
    const fs::path target = fs::read_symlink(root_ / name, ec);
    if (ec || !isVersionName(target.native()) || !fs::is_directory(root_ / target, ec))
        return std::nullopt;
    return target.native();
}

std::optional<std::string> UserInstall::currentVersion() const {
    return linkVersion(kCurrent);
}

std::optional<std::string> UserInstall::previousVersion() const {
    return linkVersion(kPrevious);
}

std::optional<std::string> UserInstall::versionOf(const fs::path& program) const {
    std::error_code ec;
    const fs::path root = fs::canonical(root_, ec);
    if (ec)
        return std::nullopt;
    const fs::path file = fs::canonical(program, ec);
    if (ec || file.filename() != "morvane" || file.parent_path().filename() != "bin")
        return std::nullopt;
    const fs::path folder = file.parent_path().parent_path();
    const std::string version = folder.filename();
    if (folder.parent_path() != root || !isVersionName(version))
        return std::nullopt;
    return version;
}

std::vector<std::string> UserInstall::versions() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename();
        if (isVersionName(name) && it->is_directory(ec) && !it->is_symlink(ec))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void UserInstall::step(Step at) const {
    if (onStep_)
        onStep_(at);
}

ReleaseCheck UserInstall::admit(std::string_view version) const {
    if (!isVersionName(version))
        return ReleaseCheck::refused(kBadVersion);
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec || !fs::is_directory(root_, ec))
        return ReleaseCheck::refused(kInstallFailed);
    if (fs::symlink_status(root_ / version, ec).type() != fs::file_type::not_found)
        return ReleaseCheck::refused(kExists);
    return ReleaseCheck::passed();
}

ReleaseCheck UserInstall::installArchive(const fs::path& archive, std::string_view version,
                                         const UnpackLimits& limits) {
    if (ReleaseCheck admitted = admit(version); !admitted)
        return admitted;
    const fs::path into = root_ / version;
    if (ReleaseCheck unpacked = ReleaseArchive::unpack(archive, into, limits); !unpacked)
        return unpacked;
    if (!holdsProgram(into)) {
        userfiles::removeTree(into);
        return ReleaseCheck::refused(kNoProgram);
    }
    return switchTo(std::string(version));
}

ReleaseCheck UserInstall::installFolder(const fs::path& unpacked, std::string_view version) {
    if (ReleaseCheck admitted = admit(version); !admitted)
        return admitted;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(unpacked, ec)) || !holdsProgram(unpacked))
        return ReleaseCheck::refused(kNoProgram);
    const fs::path into = root_ / version;
    if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, into.c_str(), RENAME_NOREPLACE) != 0)
        return ReleaseCheck::refused(errno == EXDEV    ? kOtherFileSystem
                                     : errno == EEXIST ? kExists
                                                       : kInstallFailed);
    // The rename must be on disk before a link names the folder.
    if (!userfiles::syncFolder(root_))
        return ReleaseCheck::refused(kInstallFailed);
    return switchTo(std::string(version));
}

bool UserInstall::replaceLink(const char* name, const std::string& target, Step made,
                              Step replaced) {
    // A link cannot be made over another, so a fresh one is renamed over it, which is atomic.
    fs::path fresh;
    for (int attempt = 0;; ++attempt) {
        fresh = root_ / (std::string(name) + ".new-" + randomSuffix());
        if (::symlink(target.c_str(), fresh.c_str()) == 0)
            break;
        if (errno != EEXIST || attempt == 8)
            return false;
    }
    step(made);
    if (::rename(fresh.c_str(), (root_ / name).c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    step(replaced);
    return userfiles::syncFolder(root_);
}

ReleaseCheck UserInstall::switchTo(const std::string& version) {
    step(Step::versionPlaced);
    // `previous` is updated first: were the install stopped between the two renames, both links
    // would name the running version, which keeps it from being removed.
    if (const std::optional<std::string> running = currentVersion();
        running &&
        !replaceLink(kPrevious, *running, Step::previousLinkMade, Step::previousReplaced))
        return ReleaseCheck::refused(kInstallFailed);
    if (!replaceLink(kCurrent, version, Step::currentLinkMade, Step::currentReplaced))
        return ReleaseCheck::refused(kInstallFailed);
    return ReleaseCheck::passed();
}

ReleaseCheck UserInstall::markStarted(std::string_view version) {
    const std::optional<std::string> current = currentVersion();
    if (!current || *current != version)
        return ReleaseCheck::refused(kNotCurrent);
    const std::optional<std::string> previous = previousVersion();
    for (const std::string& installed : versions())
        if (installed != *current && installed != previous)
            userfiles::removeTree(root_ / installed);
    sweep();
    userfiles::syncFolder(root_);
    return ReleaseCheck::passed();
}

void UserInstall::sweep() const {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec))
        if (isLeftover(it->path().filename().native()))
            leftovers.push_back(it->path());
    for (const fs::path& leftover : leftovers)
        userfiles::removeTree(leftover);
}

} // namespace morvane
