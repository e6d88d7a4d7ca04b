#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct AudioProcess {
    std::string bundleID; // "" when unknown
    Pid pid = -1;         // -1 when unknown
    bool runningOutput = false;
    bool runningInput = false;
};

// Audio activity. Safe on any thread.
class Audio {
public:
    virtual ~Audio() = default;
    // The processes the audio system knows; none when the service is unavailable or errs.
    virtual std::optional<std::vector<AudioProcess>> processes() const = 0;
    // The default input device; none on error or when there is no device.
    virtual std::optional<std::uint32_t> defaultInputDevice() const = 0;
    // Whether any process runs the device; none on error.
    virtual std::optional<bool> isDeviceRunningSomewhere(std::uint32_t device) const = 0;
};

} // namespace morvane
