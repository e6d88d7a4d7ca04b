#include "platform/linux/LinuxBundleInfo.h"

#include "platform/linux/DesktopEntries.h"

#include <cerrno>
#include <filesystem>
#include <string_view>

namespace morvane {

LinuxBundleInfo::LinuxBundleInfo(std::string bundleID, std::string version, DesktopEntries* entries)
    : bundleID_(std::move(bundleID)), version_(std::move(version)), entries_(entries) {}

std::optional<std::string> LinuxBundleInfo::ownBundleID() const {
    if (bundleID_.empty())
        return std::nullopt;
    return bundleID_;
}

std::optional<std::string> LinuxBundleInfo::ownVersion() const {
    if (version_.empty())
        return std::nullopt;
    return version_;
}

std::string LinuxBundleInfo::executablePath() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string LinuxBundleInfo::helpFile(const std::string& programPath, const std::string& builtIn) {
    if (programPath.empty())
        return builtIn;
    const std::filesystem::path prefix =
        std::filesystem::path(programPath).parent_path().parent_path();
    const std::filesystem::path readme = prefix / "share" / "doc" / "morvane" / "README.md";
    std::error_code ec;
    return std::filesystem::is_regular_file(readme, ec) ? readme.string() : builtIn;
}

std::string LinuxBundleInfo::ownBundlePath() const {
    const std::string exe = executablePath();
    return exe.empty() ? exe : std::filesystem::path(exe).parent_path().string();
}

std::string LinuxBundleInfo::processName() const {
    return program_invocation_short_name;
}

std::optional<std::string> LinuxBundleInfo::infoString(const std::string& bundlePath,
                                                       const std::string& key) const {
    const bool known = key == "LSApplicationCategoryType" || key == "CFBundleIdentifier";
    if (!entries_ || !known || !bundlePath.ends_with(".desktop"))
        return std::nullopt;
    const auto entry = entries_->byPath(bundlePath);
    if (!entry)
        return std::nullopt;
    if (key == "CFBundleIdentifier")
        return entry->id;
    // Named as the Mac's categories are, so both platforms' counts line up.
    const std::string category = DesktopEntries::ruleCategory(entry->categories);
    if (category == "none")
        return std::nullopt;
    return "public.app-category." + category;
}

std::optional<std::string> LinuxBundleInfo::displayName(const std::string& bundlePath) const {
    if (entries_ && bundlePath.ends_with(".desktop"))
        if (const auto entry = entries_->byPath(bundlePath); entry && !entry->name.empty())
            return entry->name;
    std::string name = std::filesystem::path(bundlePath).filename().string();
    if (name.ends_with(".desktop"))
        name.resize(name.size() - std::string_view(".desktop").size());
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace morvane
