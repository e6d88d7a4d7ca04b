#pragma once

#include "app/Preferences.h"
#include "diag/Log.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane::test {

// One simulated machine with the tunables, the counters and an event log in a fresh folder: what
// the scenes of the guard, Undo Quit, RAM Saver and the installer all start from.
struct MachineScene {
    // With queues, background work runs on them (real threads, say) instead of inline.
    explicit MachineScene(BackgroundQueues* queues = nullptr)
        : platform(queues ? sim.platformWith({.queues = queues}) : sim.platform()) {}

    sim::SimPlatform sim;
    Platform platform;
    Tunables tunables;
    TempDir temp;
    Stats stats{platform, tunables};
    Log log{platform, tunables, temp.path()};

    // The all-time count of a counter.
    std::int64_t all(const std::string& name) const {
        return looseInteger(sim.prefs.get("all." + name));
    }
    // The log as written once everything logged so far is on disk; empty when nothing is.
    std::string logText() {
        log.drain();
        return std::filesystem::exists(log.logFile()) ? TempDir::read(log.logFile()) : "";
    }
    // Its messages, without their timestamps.
    std::vector<std::string> logLines() { return messagesOf(logText()); }
};

} // namespace morvane::test
