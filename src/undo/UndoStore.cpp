#include "hud/HUD.h"
#include "undo/Undo.h"

#include <algorithm>
#include <memory>

namespace morvane {

namespace {

constexpr const char* kRecentsKey = "recents";
// How often a quit application is checked for its end, and how long that is waited for.
constexpr double kPollSec = 0.25;
constexpr double kQuitWaitSec = 8.0;

// The stored array when every element is a dictionary of texts; anything else reads as no list,
// so one bad element never leaks half a list into the menu.
std::optional<PrefValue> storedRecents(const PreferencesStore& prefs) {
    auto value = prefs.get(kRecentsKey);
    if (!value || !value->is_array())
        return std::nullopt;
    for (const auto& element : *value) {
        if (!element.is_object())
            return std::nullopt;
        for (const auto& [key, text] : element.items())
            if (!text.is_string())
                return std::nullopt;
    }
    return value;
}

std::string textOf(const PrefValue& entry, const char* key) {
    auto it = entry.find(key);
    return it == entry.end() ? std::string() : it->get<std::string>();
}

// Runs `step` on the main queue every kPollSec, the first time kPollSec from now, for as long as
// it answers true. The pending timer's id stays in `waits` so the owner can cancel it when it
// goes; `owner` keeps a late timer from touching an owner that has gone.
void poll(MainQueue& main, std::vector<TimerId>& waits, const Lifeline& owner,
          std::function<bool()> step) {
    auto id = std::make_shared<TimerId>(0);
    *id = main.after(kPollSec, owner.bind([&main, &waits, &owner, id, step = std::move(step)] {
        std::erase(waits, *id);
        if (step())
            poll(main, waits, owner, step);
    }));
    waits.push_back(*id);
}

} // namespace

Recents::Recents(PreferencesStore& prefs, BundleInfo& bundle, const Tunables& tunables)
    : prefs_(prefs), bundle_(bundle), tunables_(tunables) {}

std::vector<Recents::Entry> Recents::list() const {
    std::vector<Entry> out;
    if (auto stored = storedRecents(prefs_))
        for (const auto& entry : *stored)
            out.push_back({textOf(entry, "id"), textOf(entry, "name"), textOf(entry, "path")});
    return out;
}

void Recents::add(const RunningApp& app) {
    if (!app.bundleID || !app.bundlePath || app.bundleID == bundle_.ownBundleID())
        return;
    const std::string& id = *app.bundleID;
    PrefValue list = storedRecents(prefs_).value_or(PrefValue::array());

    PrefValue out = PrefValue::array();
    out.push_back({{"id", id}, {"name", app.name.value_or(id)}, {"path", *app.bundlePath}});
    const auto max =
        static_cast<std::size_t>(std::clamp<std::int64_t>(tunables_.recentsMax, 1, 50));
    for (auto& entry : list) {
        if (out.size() >= max)
            break;
        auto it = entry.find("id");
        if (it == entry.end() || *it != id)
            out.push_back(std::move(entry));
    }
    prefs_.set(kRecentsKey, std::move(out));
}

void Recents::clear() {
    prefs_.set(kRecentsKey, PrefValue::array());
}

UndoQuit::UndoQuit(Platform& platform, const Tunables& tunables, Stats& stats, HUD& hud)
    : platform_(platform), tunables_(tunables), stats_(stats), hud_(hud), prefs_(platform.prefs),
      recents_(platform.prefs, platform.bundle, tunables), life_(platform.main),
      reopenQueue_(platform.queues.concurrent("morvane.reopen", kReopenWidth, QoS::userInitiated)) {
}

UndoQuit::~UndoQuit() {
    life_.end();
    for (TimerId id : waits_)
        platform_.main.cancel(id);
}

std::optional<Undo::Snap> Undo::Capturer::operator()(const RunningApp& app, double timeout) const {
    if (!app.bundleID || !app.bundlePath)
        return std::nullopt;
    Windows& windows = *windows_;
    const auto list = windows.windowsOf(app.pid, timeout).value_or(std::vector<WindowId>{});

    Undo::Snap snap{*app.bundleID, *app.bundlePath, app.name.value_or(*app.bundleID), app.pid, {}};
    for (WindowId window : list) {
        const auto frame = windows.frame(window);
        // Without a frame there is nothing to put back.
        if (!frame)
            continue;
        snap.windows.push_back({windows.title(window).value_or(""), windows.document(window),
                                *frame, windows.minimized(window).value_or(false)});
    }
    return snap;
}

std::optional<Undo::Snap> UndoQuit::capture(const RunningApp& app, double timeout) {
    // Runs on background queues too: only the platform ports are read.
    return capturer()(app, timeout);
}

void UndoQuit::remember(Undo::Snap snap) {
    std::erase_if(store_, [&](const Undo::Snap& s) { return s.path == snap.path; });
    store_.insert(store_.begin(), std::move(snap));
    if (store_.size() > kStoreLimit)
        store_.resize(kStoreLimit);
}

std::optional<Undo::Snap> UndoQuit::snapshotForPath(const std::string& path) const {
    auto it = std::find_if(store_.begin(), store_.end(),
                           [&](const Undo::Snap& s) { return s.path == path; });
    if (it == store_.end())
        return std::nullopt;
    return *it;
}

void UndoQuit::arm(std::vector<std::string> paths) {
    slot_ = Slot{std::move(paths), platform_.clock.uptime()};
}

bool UndoQuit::canRestore() {
    if (!prefs_.undoQuit() || !slot_)
        return false;
    const bool any = std::any_of(slot_->paths.begin(), slot_->paths.end(),
                                 [&](const std::string& p) { return snapshotForPath(p); });
    return any && platform_.clock.uptime() - slot_->armedAt < tunables_.undoWindowSec;
}

std::vector<Undo::Snap> UndoQuit::slotSnapshots() const {
    std::vector<Undo::Snap> out;
    if (slot_)
        for (const auto& path : slot_->paths)
            if (auto snap = snapshotForPath(path))
                out.push_back(std::move(*snap));
    return out;
}

std::optional<std::string> UndoQuit::menuTitle() {
    const auto list = slotSnapshots();
    if (!canRestore() || list.empty())
        return std::nullopt;
    if (list.size() == 1)
        return "Undo Quit " + list.front().name;
    return "Undo Quit " + std::to_string(list.size()) + " Apps";
}

void UndoQuit::afterQuit(const RunningApp& app, Undo::Snap snap) {
    const Pid pid = app.pid;
    const Icon icon = app.icon();
    const std::string path = snap.path;
    const std::string message = "Quit " + snap.name + ". " + platform_.words.undoKey + " to undo.";
    remember(std::move(snap));
    const double start = platform_.clock.uptime();
    poll(platform_.main, waits_, life_, [this, pid, icon, path, message, start] {
        if (platform_.workspace.isTerminated(pid)) {
            arm({path});
            hud_.showMessage(message, icon, 2.4);
            return false;
        }
        // An application that is still running after the wait (a save sheet, a refusal) leaves
        // no undo behind.
        return platform_.clock.uptime() - start < kQuitWaitSec;
    });
}

void UndoQuit::awaitGroupQuit(std::vector<std::pair<RunningApp, std::string>> entries,
                              std::function<void(int)> completion) {
    const double start = platform_.clock.uptime();
    poll(platform_.main, waits_, life_,
         [this, entries = std::move(entries), completion = std::move(completion), start] {
             Workspace& ws = platform_.workspace;
             const bool allEnded = std::all_of(entries.begin(), entries.end(), [&](const auto& e) {
                 return ws.isTerminated(e.first.pid);
             });
             if (!allEnded && platform_.clock.uptime() - start < kQuitWaitSec)
                 return true;
             // Only the applications that did end, and that can be brought back, are armed.
             std::vector<std::string> paths;
             for (const auto& [app, path] : entries)
                 if (ws.isTerminated(app.pid) && snapshotForPath(path))
                     paths.push_back(path);
             const int count = static_cast<int>(paths.size());
             if (count > 0)
                 arm(std::move(paths));
             completion(count);
             return false;
         });
}

} // namespace morvane
