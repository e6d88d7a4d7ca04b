#pragma once

#include "platform/CrashHooks.h"

namespace morvane {

// Signal handlers and a terminate handler writing to the crash log. The records have the system's
// backtrace-symbol format. Linux keeps no per-user crash report folder, so there is nothing to
// harvest.
class LinuxCrashHooks : public CrashHooks {
public:
    bool install(const std::filesystem::path& crashLog, std::string& why) override;
    std::optional<std::filesystem::path> systemCrashReports() const override {
        return std::nullopt;
    }
};

} // namespace morvane
