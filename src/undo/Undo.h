#pragma once

#include "app/Preferences.h"
#include "app/Tunables.h"
#include "platform/Lifeline.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "undo/UndoApi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

class HUD;

namespace Undo {

// Takes snapshots of an application and its windows, on any thread. It holds only the window
// port, which outlives every object of the program, so background work keeps a copy of it (as it
// keeps a copy of the reopener), never the UndoQuit that made it: that may be destroyed on the
// main thread while the work still runs.
class Capturer {
public:
    explicit Capturer(Windows& windows) : windows_(&windows) {}
    // None without bundle information. Reads only the window port, with the accessibility
    // time-out the caller read on the main thread.
    std::optional<Snap> operator()(const RunningApp& app, double axTimeoutSec) const;

private:
    Windows* windows_;
};

} // namespace Undo

// The Recently Quit list, kept under "recents": newest first, one entry per bundle identifier,
// at most recentsMax entries. Main thread.
class Recents {
public:
    struct Entry {
        std::string id, name, path;
        bool operator==(const Entry&) const = default;
    };

    Recents(PreferencesStore& prefs, BundleInfo& bundle, const Tunables& tunables);
    // The stored list; empty when it is missing or any element is not a dictionary of texts.
    std::vector<Entry> list() const;
    void add(const RunningApp& app);
    void clear();

private:
    PreferencesStore& prefs_;
    BundleInfo& bundle_;
    const Tunables& tunables_;
};

// Undo Quit: snapshots of quit applications, the undo slot, and bringing applications back with
// their windows. Main thread, except capture() and restoreApp(), which run on background queues;
// work handed to a queue takes a capturer() instead of this object.
class UndoQuit : public UndoService {
public:
    // How many snapshots the store keeps.
    static constexpr std::size_t kStoreLimit = 64;
    // How many applications are brought back at the same time.
    static constexpr unsigned kReopenWidth = 8;

    struct Slot {
        std::vector<std::string> paths; // bundle paths, in quit order
        // Uptime when it was armed: the window is measured on a clock the user cannot set back.
        double armedAt = 0;
    };

    // The HUD shows what was quit and what came back; it outlives Undo Quit.
    UndoQuit(Platform& platform, const Tunables& tunables, Stats& stats, HUD& hud);
    ~UndoQuit() override;

    // Wiring: the guard's layout lookup (for ⌘⇧T).
    using KeyCodeLookup = std::function<std::optional<std::int64_t>(char16_t)>;
    void setKeyCodeFor(KeyCodeLookup lookup) { keyCodeFor_ = std::move(lookup); }
    Recents& recents() { return recents_; }

    // Snapshots and the slot.
    std::optional<Undo::Snap> capture(const RunningApp& app, double axTimeoutSec);
    SnapTaker snapTaker() override { return capturer(); }
    // A value that takes the same snapshots and may outlive this object.
    Undo::Capturer capturer() const { return Undo::Capturer(platform_.windows); }
    void remember(Undo::Snap snap);
    std::optional<Undo::Snap> snapshotForPath(const std::string& path) const;
    void arm(std::vector<std::string> paths);
    bool canRestore() override;
    std::vector<Undo::Snap> slotSnapshots() const;
    std::optional<std::string> menuTitle();
    void afterQuit(const RunningApp& app, Undo::Snap snap) override;
    // Entries: (application, bundle path) just asked to terminate, snapshots remembered. The
    // completion gets the number of paths armed (0: nothing armed).
    void awaitGroupQuit(std::vector<std::pair<RunningApp, std::string>> entries,
                        std::function<void(int)> completion);
    void addRecent(const RunningApp& app) override { recents_.add(app); }

    // Bringing applications back.
    void restore() override;
    void reopenRecent(const std::string& path);
    void bringBack(Undo::Snap snap, std::function<void(bool)> completion);
    // Blocks (background worker) until the application is back or the time is up.
    bool restoreApp(const Undo::Snap& snap);
    void applyWindows(const Undo::Snap& snap, const std::vector<WindowId>& live);
    std::optional<AXElement> safariReopenItem(Pid pid);

    // Inspection.
    const std::optional<Slot>& slot() const { return slot_; }
    const std::vector<Undo::Snap>& store() const { return store_; }

private:
    Platform& platform_;
    const Tunables& tunables_;
    Stats& stats_;
    HUD& hud_;
    Preferences prefs_;
    Recents recents_;
    KeyCodeLookup keyCodeFor_;
    std::vector<Undo::Snap> store_; // newest first
    std::optional<Slot> slot_;
    // Timers of afterQuit and awaitGroupQuit still running; cancelled with the object.
    std::vector<TimerId> waits_;
    Lifeline life_;
    // Reopenings block for up to about 20 s each: they get threads of their own, so an Undo Quit
    // of several apps runs them side by side and never holds up the checks of a new hold. Last,
    // so it is drained before anything else of the object goes.
    std::unique_ptr<WorkQueue> reopenQueue_;
};

} // namespace morvane
