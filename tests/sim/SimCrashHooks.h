#pragma once

#include "platform/CrashHooks.h"

#include <vector>

namespace morvane::sim {

// Records where the crash log was to be opened instead of touching the process's handlers; the
// system's report folder is whatever the test provides.
class SimCrashHooks : public CrashHooks {
public:
    bool install(const std::filesystem::path& crashLog, std::string& why) override {
        installs.push_back(crashLog);
        if (!opens)
            why = "the simulated crash log does not open";
        return opens;
    }
    std::optional<std::filesystem::path> systemCrashReports() const override { return reports; }

    std::vector<std::filesystem::path> installs;
    bool opens = true;
    std::optional<std::filesystem::path> reports;
};

} // namespace morvane::sim
