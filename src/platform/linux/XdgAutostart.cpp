#include "platform/linux/XdgAutostart.h"

#include "platform/linux/DesktopEntryValues.h"
#include "platform/linux/UserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace morvane {

namespace {

constexpr const char* kFileName = "morvane.desktop";

std::vector<fs::path> configDirs() {
    std::vector<fs::path> dirs;
    const char* value = std::getenv("XDG_CONFIG_DIRS");
    std::stringstream list(value && *value ? value : "/etc/xdg");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && dir.front() == '/')
            dirs.emplace_back(dir);
    return dirs;
}

// The keys of the [Desktop Entry] group; none when the file cannot be read or is not a desktop
// entry (the group must come first, every other line is a comment, a group or key=value).
std::optional<std::map<std::string, std::string>> readEntry(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> keys;
    bool sawGroup = false, inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return std::nullopt;
            inEntry = !sawGroup && line == "[Desktop Entry]";
            if (!sawGroup && !inEntry)
                return std::nullopt;
            sawGroup = true;
            continue;
        }
        const auto equals = line.find('=');
        if (!sawGroup || equals == std::string::npos || equals == 0)
            return std::nullopt;
        if (!inEntry)
            continue;
        std::string key = line.substr(0, equals);
        key.erase(key.find_last_not_of(' ') + 1);
        const auto valueStart = line.find_first_not_of(' ', equals + 1);
        keys[key] = valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
    if (!sawGroup)
        return std::nullopt;
    return keys;
}

bool isTrue(const std::map<std::string, std::string>& keys, const std::string& key) {
    const auto it = keys.find(key);
    return it != keys.end() && (it->second == "true" || it->second == "1");
}

bool isFalse(const std::map<std::string, std::string>& keys, const std::string& key) {
    const auto it = keys.find(key);
    return it != keys.end() && (it->second == "false" || it->second == "0");
}

// The entry the session reads: the user's one overrides those of the system folders.
std::optional<fs::path> effectiveEntry() {
    std::error_code ec;
    if (const fs::path user = XdgAutostart::entryPath(); fs::exists(user, ec))
        return user;
    for (const fs::path& dir : configDirs())
        if (const fs::path system = dir / "autostart" / kFileName; fs::exists(system, ec))
            return system;
    return std::nullopt;
}

bool systemEntryExists() {
    std::error_code ec;
    for (const fs::path& dir : configDirs())
        if (fs::exists(dir / "autostart" / kFileName, ec))
            return true;
    return false;
}

// The first argument of an Exec value as read from the file: the string escapes undone, then
// the quoting, then the doubled % of the field codes, the reverse of how desktopentry::execArgument
// wrote it.
std::optional<std::string> firstExecArgument(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const char next = value[++i];
        unescaped += next == 's'   ? ' '
                     : next == 'n' ? '\n'
                     : next == 't' ? '\t'
                     : next == 'r' ? '\r'
                                   : next;
    }
    std::string argument;
    if (!unescaped.empty() && unescaped.front() == '"') {
        size_t i = 1;
        for (; i < unescaped.size() && unescaped[i] != '"'; ++i) {
            if (unescaped[i] == '\\' && i + 1 < unescaped.size())
                ++i;
            argument += unescaped[i];
        }
        if (i == unescaped.size())
            return std::nullopt;
    } else {
        argument = unescaped.substr(0, unescaped.find_first_of(" \t"));
    }
    std::string program;
    for (size_t i = 0; i < argument.size(); ++i) {
        program += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%')
            ++i;
    }
    if (program.empty())
        return std::nullopt;
    return program;
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
    auto [fEnd, pEnd] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    // A folder written with a trailing slash ends in an empty part.
    return (fEnd == f.end() || (std::next(fEnd) == f.end() && fEnd->empty())) && pEnd != p.end();
}

} // namespace

XdgAutostart::XdgAutostart(std::string programPath, bool loginLaunch,
                           std::vector<fs::path> buildFolders, fs::path installRoot)
    : programPath_(std::move(programPath)), loginLaunch_(loginLaunch),
      buildFolders_(std::move(buildFolders)), installRoot_(std::move(installRoot)) {}

std::optional<std::string> XdgAutostart::entryProgram() {
    const auto keys = readEntry(entryPath());
    if (!keys)
        return std::nullopt;
    const auto exec = keys->find("Exec");
    if (exec == keys->end())
        return std::nullopt;
    return firstExecArgument(exec->second);
}

std::optional<std::string> XdgAutostart::followInstalledProgram() {
    const auto keys = readEntry(entryPath());
    if (!keys || isTrue(*keys, "Hidden") || isFalse(*keys, "X-GNOME-Autostart-enabled"))
        return std::nullopt;
    const auto starts = entryProgram();
    if (!starts || *starts == programPath_)
        return std::nullopt;
    auto inBuild = [this](const std::string& program) {
        return std::any_of(buildFolders_.begin(), buildFolders_.end(),
                           [&](const fs::path& folder) { return isInside(program, folder); });
    };
    // An entry written by a version of the install, with that version's own path, would stop
    // working once an update removes it.
    auto inInstall = [this](const std::string& program) {
        if (installRoot_.empty())
            return false;
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(installRoot_, ec);
        return isInside(program, installRoot_) || (!ec && isInside(program, resolved));
    };
    const bool gone = ::access(starts->c_str(), X_OK) != 0;
    if (gone || inInstall(*starts) || (inBuild(*starts) && !inBuild(programPath_)))
        return registerMainApp();
    return std::nullopt;
}

fs::path XdgAutostart::entryPath() {
    return userfiles::configHome() / "autostart" / kFileName;
}

std::optional<std::string> XdgAutostart::registerMainApp() {
    if (programPath_.empty() || programPath_.front() != '/')
        return "could not register the login item: the program's path is not absolute";
    const desktopentry::Value exec = desktopentry::execArgument(programPath_);
    if (!exec.text)
        return "could not register the login item: the program's path " + exec.problem;
    return userfiles::replaceFile(entryPath(), "[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Morvane\n"
                                               "Comment=Keeps applications from quitting by "
                                               "accident\n"
                                               "Exec=" +
                                                   *exec.text + " " + kArgument +
                                                   "\n"
                                                   "Terminal=false\n"
                                                   "NoDisplay=false\n"
                                                   "X-GNOME-Autostart-enabled=true\n");
}

std::optional<std::string> XdgAutostart::unregisterMainApp() {
    const fs::path file = entryPath();
    if (systemEntryExists())
        return userfiles::replaceFile(file, "[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Morvane\n"
                                            "Hidden=true\n");
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return userfiles::failure("remove", file, errno);
    return std::nullopt;
}

bool XdgAutostart::isRegistered() const {
    const auto file = effectiveEntry();
    if (!file)
        return false;
    const auto keys = readEntry(*file);
    return keys && !isTrue(*keys, "Hidden") && !isFalse(*keys, "X-GNOME-Autostart-enabled");
}

} // namespace morvane
