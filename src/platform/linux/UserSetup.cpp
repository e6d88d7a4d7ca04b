#include "platform/linux/UserSetup.h"

#include "platform/linux/DesktopEntryValues.h"
#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/ReleaseArchive.h"
#include "platform/linux/TextFiles.h"
#include "platform/linux/UserFiles.h"
#include "platform/linux/XdgAutostart.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace morvane {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readWhole(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts a link to `target` at `link` whatever was there, by renaming a fresh link over it, so the
// icon is never missing while it changes.
std::optional<std::string> replaceLink(const fs::path& link, const fs::path& target) {
    if (auto error = userfiles::makeFolders(link.parent_path()))
        return error;
    const fs::path fresh = link.string() + ".new";
    ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0)
        return userfiles::failure("link", link, errno);
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return userfiles::failure("link", link, error);
    }
    return std::nullopt;
}

// `entry` (a desktop entry's text) with the Exec of its main group starting `program`; none, with
// the reason, when the program's path cannot be written as one.
std::optional<std::string> startingProgram(const std::string& entry, const std::string& program,
                                           std::string& problem) {
    const desktopentry::Value argument = desktopentry::execArgument(program);
    if (!argument.text) {
        problem = "could not write the menu entry: the program's path " + argument.problem;
        return std::nullopt;
    }
    const std::string exec = "Exec=" + *argument.text + "\n";
    const auto isExec = [](const std::string& line) {
        const auto rest = line.find_first_not_of(' ', 4);
        return line.starts_with("Exec") && rest != std::string::npos && line[rest] == '=';
    };
    std::istringstream lines(entry);
    std::string out;
    bool inMain = false, written = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("["))
            inMain = line == "[Desktop Entry]";
        if (inMain && isExec(line)) {
            if (!written)
                out += exec;
            written = true;
        } else {
            out += line + "\n";
        }
    }
    if (const auto group = out.find("[Desktop Entry]\n"); !written && group != std::string::npos)
        out.insert(group + std::string_view("[Desktop Entry]\n").size(), exec);
    return out;
}

} // namespace

UserSetup::UserSetup(UserInstall& install, std::string desktopId, double versionTimeout)
    : install_(install), desktopId_(std::move(desktopId)), versionTimeout_(versionTimeout) {}

fs::path UserSetup::menuEntryPath() const {
    return userfiles::dataHome() / "applications" / (desktopId_ + ".desktop");
}

// Everything is done before `current` moves, and said once it has: a failure on the way (a full
// disk, say) removes the new version and leaves the running one current, with nothing said done.
ReleaseCheck UserSetup::install(const fs::path& archive, const Say& say) {
    std::vector<std::string> done;
    const auto note = [&done](const std::string& line) { done.push_back(line); };
    std::string version;
    if (ReleaseCheck placed = placeVersion(archive, version); !placed)
        return placed;
    const std::optional<std::string> entryBefore = readWhole(menuEntryPath());
    ReleaseCheck result = writeMenuEntry(version, note);
    if (result)
        result = linkIcons(version, note);
    if (result)
        result = followLoginItem(note);
    if (result)
        result = install_.makeCurrent(version);
    if (!result) {
        install_.discard(version);
        if (entryBefore)
            userfiles::replaceFile(menuEntryPath(), *entryBefore);
        else
            ::unlink(menuEntryPath().c_str());
        return result;
    }
    say("Installed version " + version + " in " + (install_.root() / version).string());
    say("The current version is " + version + ", started as " + install_.launcher().string());
    for (const std::string& line : done)
        say(line);
    return result;
}

ReleaseCheck UserSetup::placeVersion(const fs::path& archive, std::string& version) {
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec))
        return ReleaseCheck::refused(userfiles::failure("read", archive, ec ? ec.value() : EISDIR));
    if (::access(archive.c_str(), R_OK) != 0)
        return ReleaseCheck::refused(userfiles::failure("read", archive, errno));
    // The sizes are read and the tree unpacked from one open file.
    const std::optional<userfiles::OpenFile> file = userfiles::OpenFile::open(archive);
    if (!file)
        return ReleaseCheck::refused(userfiles::failure("read", archive, errno));
    const std::optional<ArchiveFileSizes> sizes = ReleaseArchive::fileSizes(file->fd());
    if (!sizes)
        return ReleaseCheck::refused(ReleaseArchive::kUnreadable);
    const fs::path& root = install_.root();
    if (auto failure = userfiles::makeFolders(root))
        return ReleaseCheck::refused(*failure);
    // Its name is one that the install's sweep removes, should this run be stopped.
    std::string work = (root / ".user-setup.unpack-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr)
        return ReleaseCheck::refused(userfiles::failure("create", work, errno));

    const fs::path unpacked = fs::path(work) / "release";
    const ReleaseCheck placed = [&] {
        if (ReleaseCheck done = ReleaseArchive::unpack(file->fd(), unpacked); !done)
            return done;
        if (!UserInstall::holdsProgram(unpacked))
            return ReleaseCheck::refused(UserInstall::kNoProgram);
        PosixToolRunner tools;
        const UserInstall::VersionAnswer told =
            UserInstall::askVersion(unpacked, tools, versionTimeout_);
        if (!told.version)
            return ReleaseCheck::refused(told.started ? kNoVersion : UserInstall::kCannotRun);
        version = *told.version;
        return install_.place(unpacked, version, &*sizes);
    }();
    userfiles::removeTree(work);
    return placed;
}

ReleaseCheck UserSetup::writeMenuEntry(const std::string& version, const Say& say) {
    const std::optional<std::string> packed =
        readWhole(install_.root() / version / "share" / "applications" / (desktopId_ + ".desktop"));
    if (!packed)
        return ReleaseCheck::refused(kNoMenuEntry);
    std::string problem;
    const std::optional<std::string> text =
        startingProgram(*packed, install_.launcher().string(), problem);
    if (!text)
        return ReleaseCheck::refused(problem);
    const fs::path entry = menuEntryPath();
    if (auto error = userfiles::replaceFile(entry, *text))
        return ReleaseCheck::refused(*error);
    say("Menu entry: " + entry.string());
    return ReleaseCheck::passed();
}

ReleaseCheck UserSetup::linkIcons(const std::string& version, const Say& say) {
    // Through `current`, so an update changes the icons with the program.
    const fs::path icons = fs::path("share") / "icons" / "hicolor";
    const fs::path packed = install_.root() / version / icons;
    const fs::path current = install_.launcher().parent_path().parent_path() / icons;
    const fs::path theme = userfiles::dataHome() / "icons" / "hicolor";
    std::error_code ec;
    int linked = 0;
    for (fs::recursive_directory_iterator it(packed, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const fs::path relative = it->path().lexically_relative(packed);
        if (auto error = replaceLink(theme / relative, current / relative))
            return ReleaseCheck::refused(*error);
        ++linked;
    }
    if (linked > 0)
        say("Icons: " + std::to_string(linked) + " linked under " + theme.string());
    return ReleaseCheck::passed();
}

ReleaseCheck UserSetup::followLoginItem(const Say& say) {
    const std::string launcher = install_.launcher().string();
    XdgAutostart autostart(launcher, false);
    std::error_code ec;
    // Only an entry the user turned on is changed; none is made.
    if (!fs::exists(XdgAutostart::entryPath(), ec) || !autostart.isRegistered() ||
        XdgAutostart::entryProgram() == launcher)
        return ReleaseCheck::passed();
    if (auto error = autostart.registerMainApp())
        return ReleaseCheck::refused(*error);
    say("The login item starts " + launcher);
    return ReleaseCheck::passed();
}

} // namespace morvane
