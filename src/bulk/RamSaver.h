#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "guard/GuardStatus.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "undo/UndoApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class HUD;
class UndoQuit;

// RAM Saver: quits regular applications left idle for the chosen hours, a few per run, keeps
// their snapshots for Undo Quit and reports the memory freed. Main thread, except the
// preparation of a run, which runs on the utility queue.
class RamSaver {
public:
    struct Chosen {
        RunningApp app;
        std::optional<Undo::Snap> snap;
        std::int64_t megabytes = 0;
    };

    // RAM Saver reads the guard's hold state, whether it sees keys and its never-quit rule, and
    // reports on the shared HUD; both outlive it.
    RamSaver(Platform& platform, const Tunables& tunables, Stats& stats, UndoQuit& undo,
             const GuardStatus& guard, HUD& hud);
    ~RamSaver();
    RamSaver(const RamSaver&) = delete;
    RamSaver& operator=(const RamSaver&) = delete;

    void start();
    void reschedule();
    bool isActive() const;
    void check();
    bool skip(const RunningApp& app, double seconds) const;

    // The memory of a process and its descendants (breadth first, at most 400 processes), in
    // whole megabytes; a process that cannot be read counts 0.
    static std::int64_t familyMegabytes(const ProcessInfo& processes, Pid pid);

    // Inspection.
    TimerId timer() const { return timer_; }
    const std::map<Pid, double>& activity() const { return activity_; }

private:
    // The quit step and, 5 s later, the report step of one run (main queue).
    void quitChosen(std::vector<Chosen> chosen);
    void report(const std::vector<Chosen>& chosen);

    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    UndoQuit& undo_;
    const GuardStatus& guard_;
    HUD& hud_;
    Preferences prefs_;
    AppRules rules_;
    bool started_ = false;
    TimerId timer_ = 0;
    std::uint64_t observer_ = 0;
    std::map<Pid, double> activity_; // pid → uptime of its last activation, deactivation or launch
    Lifeline life_;
};

} // namespace morvane
