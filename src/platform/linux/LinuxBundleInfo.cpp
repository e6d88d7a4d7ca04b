#include "platform/linux/LinuxBundleInfo.h"

#include <cerrno>
#include <filesystem>

namespace morvane {

LinuxBundleInfo::LinuxBundleInfo(std::string bundleID, std::string version)
    : bundleID_(std::move(bundleID)), version_(std::move(version)) {}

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

std::string LinuxBundleInfo::ownBundlePath() const {
    const std::string exe = executablePath();
    return exe.empty() ? exe : std::filesystem::path(exe).parent_path().string();
}

std::string LinuxBundleInfo::processName() const {
    return program_invocation_short_name;
}

std::optional<std::string> LinuxBundleInfo::infoString(const std::string&,
                                                       const std::string&) const {
    return std::nullopt;
}

} // namespace morvane
