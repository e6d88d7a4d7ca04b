#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Keeps the process from being throttled while it exists.
class ActivityToken {
public:
    virtual ~ActivityToken() = default;
};

// Facts about processes. Every read of a process that is gone or unreadable answers nothing.
// Safe on any thread.
class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    virtual Pid ownPid() const = 0;
    // Direct children of a process; empty when it has none or cannot be read.
    virtual std::vector<Pid> childPids(Pid pid) const = 0;
    // Short process name (as the kernel keeps it).
    virtual std::optional<std::string> name(Pid pid) const = 0;
    virtual std::optional<std::string> executablePath(Pid pid) const = 0;
    // Accumulated user + system CPU time in nanoseconds.
    virtual std::optional<std::uint64_t> cpuTimeNs(Pid pid) const = 0;
    // Physical memory the process accounts for, in bytes.
    virtual std::optional<std::uint64_t> memoryFootprint(Pid pid) const = 0;
    // A user-initiated activity with a reason text, held until the token is destroyed.
    virtual std::unique_ptr<ActivityToken> beginActivity(std::uint64_t options,
                                                         const std::string& reason) = 0;
};

} // namespace morvane
