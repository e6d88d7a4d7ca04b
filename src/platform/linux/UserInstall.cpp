#include "platform/linux/UserInstall.h"

#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/TextFiles.h"
#include "platform/linux/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

std::string randomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string suffix;
    for (int i = 0; i < 8; ++i)
        suffix += kChars[pick(device)];
    return suffix;
}

// A fresh link `<name>.new-XXXXXX` to `target` in `root`; none, with errno set, when it cannot be
// made.
std::optional<fs::path> freshLink(const fs::path& root, const char* name,
                                  const std::string& target) {
    for (int attempt = 0;; ++attempt) {
        fs::path fresh = root / (std::string(name) + ".new-" + randomSuffix());
        if (::symlink(target.c_str(), fresh.c_str()) == 0)
            return fresh;
        if (errno != EEXIST || attempt == 8)
            return std::nullopt;
    }
}

// Sets a link back to what it was: the saved copy renamed over it, or no link when there was
// none.
void restoreLink(const fs::path& link, const std::optional<fs::path>& saved) {
    if (saved)
        ::rename(saved->c_str(), link.c_str());
    else
        ::unlink(link.c_str());
}

// Whether a placed file is all there: its size the archive's, and no hole in it. A write that
// failed on a full disk can leave a file of the right size that is only a hole at its end.
bool isWhole(const fs::path& file, std::uintmax_t size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 static_cast<std::uintmax_t>(st.st_size) == size;
    if (whole && size > 0)
        whole = static_cast<std::uintmax_t>(::lseek(fd, 0, SEEK_HOLE)) == size;
    ::close(fd);
    return whole;
}

} // namespace

UserInstall::UserInstall(fs::path root, StepHook onStep, double versionTimeoutSec)
    : root_(std::move(root)), onStep_(std::move(onStep)), versionTimeoutSec_(versionTimeoutSec) {}

fs::path UserInstall::defaultRoot() {
    const fs::path home = userfiles::homeFolder();
    return home.empty() ? fs::path() : home / ".local" / "opt" / "morvane";
}

std::string UserInstall::installFailed(int error) {
    return "Could not install the update: " + std::string(std::strerror(error)) + ".";
}

bool UserInstall::holdsProgram(const fs::path& release) {
    struct stat st {};
    const fs::path program = release / "bin" / "morvane";
    return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

UserInstall::VersionAnswer UserInstall::askVersion(const fs::path& release, ToolRunner& tools,
                                                   double timeoutSec) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", timeoutSec);
    const ToolResult told = tools.run(
        "/usr/bin/timeout",
        {"--kill-after=2", limit, (release / "bin" / "morvane").string(), "--version"}, true);
    // timeout answers 126 when the program cannot be executed and 127 when it is not there.
    VersionAnswer answer;
    answer.started = told.exitStatus >= 0 && told.exitStatus != 126 && told.exitStatus != 127;
    std::string version = textfiles::trim(told.standardOutput);
    if (told.exitStatus == 0 && !version.empty())
        answer.version = std::move(version);
    return answer;
}

fs::path UserInstall::launcher() const {
    return root_ / kCurrent / "bin" / "morvane";
}

bool UserInstall::isLeftover(std::string_view name) {
    return (startsWith(name, ".") && name.find(".unpack-") != std::string_view::npos) ||
           startsWith(name, std::string(kCurrent) + ".new-") ||
           startsWith(name, std::string(kPrevious) + ".new-");
}

bool UserInstall::isVersionName(std::string_view version) {
    if (version.empty() || version.size() > kMaxVersionLength || version == kCurrent ||
        version == kPrevious || version.find("..") != std::string_view::npos || isLeftover(version))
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
    // Made as the user's alone: whoever can write the root can point `current` elsewhere.
    if (auto failure = userfiles::makeFolders(root_))
        return ReleaseCheck::refused(*failure);
    std::error_code ec;
    if (!fs::is_directory(root_, ec))
        return ReleaseCheck::refused(installFailed(ec ? ec.value() : ENOTDIR));
    struct stat st {};
    if (::lstat((root_ / version).c_str(), &st) == 0)
        return ReleaseCheck::refused(kExists);
    if (errno != ENOENT)
        return ReleaseCheck::refused(installFailed(errno));
    return ReleaseCheck::passed();
}

ReleaseCheck UserInstall::checkPlaced(const std::string& version,
                                      const ArchiveFileSizes* sizes) const {
    const fs::path placed = root_ / version;
    if (sizes)
        for (const auto& [path, size] : *sizes)
            if (!isWhole(placed / path, size))
                return ReleaseCheck::refused(kNotWhole);
    if (!holdsProgram(placed))
        return ReleaseCheck::refused(kNoProgram);
    // Run from where it will run: a tree the disk could not hold whole, or a folder that does not
    // let programs run, fails here, before any link names it.
    PosixToolRunner tools;
    const VersionAnswer told = askVersion(placed, tools, versionTimeoutSec_);
    if (!told.version)
        return ReleaseCheck::refused(kCannotRun);
    if (*told.version != version)
        return ReleaseCheck::refused(kWrongVersion);
    return ReleaseCheck::passed();
}

ReleaseCheck UserInstall::installArchive(const fs::path& archive, std::string_view version,
                                         const UnpackLimits& limits) {
    if (ReleaseCheck admitted = admit(version); !admitted)
        return admitted;
    // One open file is read for the sizes and unpacked, whatever the path names meanwhile.
    const std::optional<userfiles::OpenFile> file = userfiles::OpenFile::open(archive);
    const std::optional<ArchiveFileSizes> sizes =
        file ? ReleaseArchive::fileSizes(file->fd()) : std::nullopt;
    if (!sizes)
        return ReleaseCheck::refused(ReleaseArchive::kUnreadable);
    const fs::path into = root_ / version;
    if (ReleaseCheck unpacked = ReleaseArchive::unpack(file->fd(), into, limits); !unpacked)
        return unpacked;
    if (ReleaseCheck checked = checkPlaced(std::string(version), &*sizes); !checked) {
        userfiles::removeTree(into);
        return checked;
    }
    if (ReleaseCheck switched = makeCurrent(std::string(version)); !switched) {
        userfiles::removeTree(into);
        return switched;
    }
    return ReleaseCheck::passed();
}

ReleaseCheck UserInstall::place(const fs::path& unpacked, std::string_view version,
                                const ArchiveFileSizes* sizes) {
    if (ReleaseCheck admitted = admit(version); !admitted)
        return admitted;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(unpacked, ec)) || !holdsProgram(unpacked))
        return ReleaseCheck::refused(kNoProgram);
    const fs::path into = root_ / version;
    if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, into.c_str(), RENAME_NOREPLACE) != 0)
        return ReleaseCheck::refused(errno == EXDEV    ? kOtherFileSystem
                                     : errno == EEXIST ? kExists
                                                       : installFailed(errno));
    ReleaseCheck checked = checkPlaced(std::string(version), sizes);
    // The rename must be on disk before a link names the folder.
    if (checked && !userfiles::syncFolder(root_))
        checked = ReleaseCheck::refused(installFailed(errno));
    if (!checked)
        userfiles::removeTree(into);
    return checked;
}

ReleaseCheck UserInstall::installFolder(const fs::path& unpacked, std::string_view version,
                                        const ArchiveFileSizes* sizes) {
    if (ReleaseCheck placed = place(unpacked, version, sizes); !placed)
        return placed;
    if (ReleaseCheck switched = makeCurrent(std::string(version)); !switched) {
        discard(std::string(version));
        return switched;
    }
    return ReleaseCheck::passed();
}

void UserInstall::discard(const std::string& version) {
    if (!isVersionName(version) || currentVersion() == version || previousVersion() == version)
        return;
    userfiles::removeTree(root_ / version);
    userfiles::syncFolder(root_);
}

ReleaseCheck UserInstall::makeCurrent(const std::string& version) {
    step(Step::versionPlaced);
    const std::optional<std::string> running = currentVersion();
    const fs::path currentLink = root_ / kCurrent, previousLink = root_ / kPrevious;
    // Every link is made before any is renamed, copies of the old ones included, so a link that
    // cannot be made (a full disk) changes nothing, and a later failure can put both back.
    std::vector<fs::path> made;
    const auto cleanUp = [&made] {
        for (const fs::path& link : made)
            ::unlink(link.c_str());
    };
    const auto make = [&](const char* name, const std::string& target) {
        std::optional<fs::path> link = freshLink(root_, name, target);
        if (link)
            made.push_back(*link);
        return link;
    };
    const auto refuse = [&](int error) {
        cleanUp();
        return ReleaseCheck::refused(installFailed(error));
    };
    const auto savedOf = [&](const fs::path& link, const char* name,
                             std::optional<fs::path>& saved) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        if (ec)
            return ec == std::errc::no_such_file_or_directory || ec == std::errc::invalid_argument;
        saved = make(name, target.native());
        return saved.has_value();
    };

    // `previous` is updated first: were the install stopped between the two renames, both links
    // would name the running version, which keeps it from being removed.
    std::optional<fs::path> newPrevious;
    if (running) {
        newPrevious = make(kPrevious, *running);
        if (!newPrevious)
            return refuse(errno);
        step(Step::previousLinkMade);
    }
    const std::optional<fs::path> newCurrent = make(kCurrent, version);
    if (!newCurrent)
        return refuse(errno);
    step(Step::currentLinkMade);
    std::optional<fs::path> savedPrevious, savedCurrent;
    if (!savedOf(previousLink, kPrevious, savedPrevious) ||
        !savedOf(currentLink, kCurrent, savedCurrent))
        return refuse(errno);

    if (newPrevious) {
        if (::rename(newPrevious->c_str(), previousLink.c_str()) != 0)
            return refuse(errno);
        step(Step::previousReplaced);
    }
    if (::rename(newCurrent->c_str(), currentLink.c_str()) != 0) {
        const int error = errno;
        if (newPrevious)
            restoreLink(previousLink, savedPrevious);
        return refuse(error);
    }
    step(Step::currentReplaced);
    if (!userfiles::syncFolder(root_)) {
        const int error = errno;
        restoreLink(currentLink, savedCurrent);
        if (newPrevious)
            restoreLink(previousLink, savedPrevious);
        userfiles::syncFolder(root_);
        return refuse(error);
    }
    cleanUp();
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
