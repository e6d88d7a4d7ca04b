#pragma once

#include <string>

namespace morvane {

// What other features read of the quit guard: whether it sees the keyboard, whether a hold is
// running, and its never-quit rule.
class GuardStatus {
public:
    virtual ~GuardStatus() = default;
    virtual bool seesKeys() const = 0;
    virtual bool holding() const = 0;
    virtual bool isNeverQuit(const std::string& bundleID) const = 0;
};

} // namespace morvane
