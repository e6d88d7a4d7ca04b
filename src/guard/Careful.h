#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "platform/Platform.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Conditions that call for a longer hold: work hours and the microphone (decided before a hold
// starts, on the main thread), unsaved documents and a busy application (checked once a ⌘Q
// hold runs, on a background queue; these may block).
class CarefulConditions {
public:
    // `tunables` are read on the caller's thread; background callers pass a copy they own.
    CarefulConditions(Platform& platform, const Tunables& tunables);

    // Main thread: work hours from the settings, or the microphone when "micStrict" is on.
    bool isCarefulTime() const;
    bool isMicrophoneInUse() const;

    // Background: an edited window (flag, or "— Edited" / "– Edited" in its title).
    bool hasUnsavedWork(const RunningApp& app) const;
    // Background: "Playing sound", "Using the microphone", the running-command reason,
    // "Working hard" — in that order; empty when the application is not busy. Blocks for the
    // CPU sample. A terminal's own process never counts as its running command.
    std::vector<std::string> busyReasons(const RunningApp& app) const;

    // The process and its descendants, breadth first, the process itself first; the list stops
    // growing once it reaches `limit` (checked after each expansion).
    std::vector<Pid> processTree(Pid pid, std::size_t limit) const;
    struct AudioActivity {
        bool output = false;
        bool input = false;
    };
    AudioActivity audioActivity(const std::string& bundleID, const std::vector<Pid>& pids) const;
    // The first process that is not a shell: its name; "" when its names are only digits and
    // dots; none when every process is a shell (or has no name).
    std::optional<std::string> runningCommand(const std::vector<Pid>& pids) const;
    // Processor use of the processes over one sample of `busySampleMs`, in percent of a core.
    double cpuPercent(const std::vector<Pid>& pids) const;

private:
    Platform& platform_;
    const Tunables& tunables_;
};

} // namespace morvane
