#pragma once

#include "platform/SystemInfo.h"

#include <filesystem>
#include <functional>

namespace morvane {

// System information from the kernel's files (/sys, /proc, /etc), statvfs, uname and ICU's view
// of the process locale. Values Linux has no counterpart for (processor performance levels,
// thermal state, accessibility) are absent or false; screens and the appearance come from the
// front end when it is connected with setFrontEnd.
class LinuxSystemInfo : public SystemInfo {
public:
    // `root` prefixes every /sys, /proc and /etc path, so a test can supply a fake tree.
    explicit LinuxSystemInfo(std::filesystem::path root = "/");

    // "hw.model" (the DMI product name), "machdep.cpu.brand_string" (the processor's model name),
    // "kern.osversion" (the kernel release), "kern.hostname" (the node name).
    std::optional<std::string> stringValue(const std::string& name) const override;
    std::optional<std::int64_t> intValue(const std::string& name) const override;
    int activeProcessorCount() const override;
    std::uint64_t physicalMemoryBytes() const override;
    // MemAvailable, or MemFree on kernels without it.
    std::optional<std::uint64_t> freeMemoryBytes() const override;
    OsVersion osVersion() const override;
    std::string osVersionText() const override;
    std::optional<VolumeInfo> volume(const std::string& path) const override;
    // System batteries from /sys/class/power_supply (a peripheral's battery is not one); empty
    // when there is none, absent when the folder cannot be read.
    std::optional<std::vector<PowerSourceInfo>> powerSources() const override;
    std::optional<BatteryHealthInfo> batteryHealth() const override;
    bool lowPowerMode() const override;
    int thermalState() const override;
    std::vector<std::string> preferredLanguages() const override;
    std::string regionCode() const override;
    bool usesMetric() const override;
    bool uses24HourClock() const override;
    std::vector<ScreenInfo> screens() const override;
    AccessibilityDisplay accessibilityDisplay() const override;
    bool darkAppearance() const override;
    // The password entry of the effective user; the home folder is HOME when that is absolute.
    UserAccount currentUser() const override;

    // Where screens and the appearance are read once a window system is connected. Call before
    // any other thread reads this object.
    void setFrontEnd(std::function<std::vector<ScreenInfo>()> screens, std::function<bool()> dark);

private:
    std::filesystem::path at(const std::string& absolute) const;
    // The entries of /sys/class/power_supply (under the root); empty when it cannot be read.
    std::vector<std::filesystem::path> powerSupplies() const;
    std::vector<std::filesystem::path> batteries() const;
    bool onMains() const;

    std::filesystem::path root_;
    std::function<std::vector<ScreenInfo>()> screens_;
    std::function<bool()> dark_;
};

} // namespace morvane
