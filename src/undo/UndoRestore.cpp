// Bringing quit applications back: relaunch with their documents, coax browsers and Safari into
// reopening their windows, then put every window back where it was.

#include "hud/HUD.h"
#include "platform/KeyEvents.h"
#include "undo/FileUrl.h"
#include "undo/Undo.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string_view>

namespace morvane {

namespace {

constexpr std::string_view kReopenAllTitle = "Reopen All Windows from Last Session";

constexpr double kLaunchWaitSec = 10.0;
// How often the launch wait looks for the open request's answer.
constexpr double kLaunchCheckSec = 0.05;
constexpr double kPollSec = 0.25;
// A browser that already shows a window gets ⌘⇧T this soon; one that shows none, at the later.
constexpr double kTabReopenWithWindowSec = 1.5;
constexpr double kTabReopenAnywaySec = 3.0;
constexpr double kSafariMenuAfterSec = 1.0;
// Lets the last windows finish appearing before they are arranged.
constexpr double kSettleSec = 0.3;
constexpr double kMessageSec = 1.6;

std::string outcomeText(std::size_t n, std::size_t k, const std::string& name) {
    if (n == 1)
        return k == 1 ? "Brought back " + name + "." : "Couldn't bring back " + name + ".";
    if (k == n)
        return "Brought back " + std::to_string(k) + " apps.";
    return "Brought back " + std::to_string(k) + " of " + std::to_string(n) + " apps.";
}

using KeyCodeLookup = UndoQuit::KeyCodeLookup;

// One reopening's view of the world: the ports, the tunables as they were when it was asked for,
// and the layout lookup (called on the main thread only). Copies of it run on background queues
// and share nothing with UndoQuit's main-thread state.
class Reopener {
public:
    Reopener(const Platform& platform, const Tunables& tunables, KeyCodeLookup keyCodeFor)
        : platform_(platform), tunables_(tunables), keyCodeFor_(std::move(keyCodeFor)) {}

    bool restoreApp(const Undo::Snap& snap) const;
    void applyWindows(const Undo::Snap& snap, const std::vector<WindowId>& live) const;
    std::optional<AXElement> safariReopenItem(Pid pid) const;

private:
    std::optional<RunningApp> liveInstance(const std::string& bundleID) const;
    AXElement appElement(Pid pid) const;
    std::vector<WindowId> windowsOf(Pid pid) const;
    std::vector<AXElement> children(AXElement element) const;
    std::vector<std::string> documentsOf(const Undo::Snap& snap) const;
    void launchAndWait(const Undo::Snap& snap) const;
    void sendReopenTab(Pid pid) const;

    Platform platform_;
    Tunables tunables_;
    KeyCodeLookup keyCodeFor_;
};

std::optional<RunningApp> Reopener::liveInstance(const std::string& bundleID) const {
    for (auto& app : platform_.workspace.runningApplications(bundleID)) {
        if (!platform_.workspace.isTerminated(app.pid))
            return app;
    }
    return std::nullopt;
}

AXElement Reopener::appElement(Pid pid) const {
    const AXElement app = platform_.ax.applicationElement(pid);
    platform_.ax.setMessagingTimeout(app, tunables_.axTimeoutSec);
    return app;
}

std::vector<WindowId> Reopener::windowsOf(Pid pid) const {
    return platform_.windows.windowsOf(pid, tunables_.axTimeoutSec)
        .value_or(std::vector<WindowId>{});
}

std::vector<AXElement> Reopener::children(AXElement element) const {
    return platform_.ax.attributeAs<std::vector<AXElement>>(element, "AXChildren")
        .value_or(std::vector<AXElement>{});
}

std::vector<std::string> Reopener::documentsOf(const Undo::Snap& snap) const {
    std::vector<std::string> docs;
    for (const auto& w : snap.windows) {
        if (!w.doc)
            continue;
        // A window may report its document as an absolute path rather than a URL; a path
        // cannot hold a NUL, which would cut it short.
        auto path = !w.doc->starts_with('/')                 ? Undo::filePathOf(*w.doc)
                    : w.doc->find('\0') == std::string::npos ? std::optional(*w.doc)
                                                             : std::nullopt;
        std::error_code ec;
        if (!path || !std::filesystem::exists(*path, ec) || ec)
            continue;
        if (std::find(docs.begin(), docs.end(), *path) == docs.end())
            docs.push_back(std::move(*path));
    }
    return docs;
}

void Reopener::launchAndWait(const Undo::Snap& snap) const {
    // The answer may never come, or come after we gave up: the flag outlives this call.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    platform_.workspace.openApplication(
        snap.path, documentsOf(snap), true,
        [answered](std::optional<RunningApp>, std::optional<std::string>) { *answered = true; });
    // A failed launch is not looked at here: it shows up as a missing instance.
    Clock& clock = platform_.clock;
    const double deadline = clock.uptime() + kLaunchWaitSec;
    while (!*answered && clock.uptime() < deadline)
        clock.sleep(kLaunchCheckSec);
}

void Reopener::sendReopenTab(Pid pid) const {
    std::optional<std::int64_t> code;
    // The layout may only be read on the main thread.
    platform_.main.sync(
        [&] { code = keyCodeFor_ ? keyCodeFor_(u't') : platform_.layouts.standardKeyCode(u't'); });
    // No key types "t" here: there is nothing to press.
    if (!code)
        return;
    KeyEvent event;
    event.keyCode = *code;
    event.modifiers = Mod::command | Mod::shift;
    // Marked so that our own tap lets it through.
    event.sourceUserData = kOwnEventMarker;
    event.type = KeyEventType::keyDown;
    platform_.keyboard.postToPid(pid, event);
    event.type = KeyEventType::keyUp;
    platform_.keyboard.postToPid(pid, event);
}

bool Reopener::restoreApp(const Undo::Snap& snap) const {
    if (auto running = liveInstance(snap.bundleID)) {
        Workspace& workspace = platform_.workspace;
        platform_.main.post([&workspace, pid = running->pid] { workspace.activate(pid); });
        return true;
    }
    launchAndWait(snap);

    const bool browser = platform_.knownApps.isTabReopeningBrowser(snap.bundleID);
    const bool safari =
        !snap.bundleID.empty() && snap.bundleID == platform_.knownApps.reopenMenuBrowser;
    const std::size_t wanted = snap.windows.size();
    bool posted = false, pressed = false, seenEnough = false;
    Clock& clock = platform_.clock;
    const double start = clock.uptime();
    while (clock.uptime() - start < tunables_.undoRestoreTimeoutSec) {
        clock.sleep(kPollSec);
        const auto app = liveInstance(snap.bundleID);
        if (!app)
            continue;
        const std::size_t live = windowsOf(app->pid).size();
        const double elapsed = clock.uptime() - start;
        if (browser && !posted && live < wanted &&
            ((elapsed >= kTabReopenWithWindowSec && live >= 1) || elapsed >= kTabReopenAnywaySec)) {
            sendReopenTab(app->pid);
            posted = true;
            continue;
        }
        if (safari && !pressed && elapsed >= kSafariMenuAfterSec) {
            const auto item = safariReopenItem(app->pid);
            if (item && platform_.ax.performAction(*item, "AXPress")) {
                pressed = true;
                continue;
            }
        }
        // Two polls in a row with enough windows: the application has settled.
        if (live >= wanted) {
            if (seenEnough)
                break;
            seenEnough = true;
        } else {
            seenEnough = false;
        }
    }

    const auto app = liveInstance(snap.bundleID);
    if (!app)
        return false;
    clock.sleep(kSettleSec);
    applyWindows(snap, windowsOf(app->pid));
    return true;
}

void Reopener::applyWindows(const Undo::Snap& snap, const std::vector<WindowId>& live) const {
    Windows& ports = platform_.windows;
    struct Live {
        std::string title;
        std::optional<std::string> doc;
        bool taken = false;
    };
    std::vector<Live> windows;
    windows.reserve(live.size());
    for (WindowId w : live)
        windows.push_back({ports.title(w).value_or(""), ports.document(w), false});

    std::vector<std::optional<std::size_t>> pairOf(snap.windows.size());
    auto pairFirst = [&](std::size_t s, auto&& matches) {
        for (std::size_t l = 0; l < windows.size(); ++l) {
            if (!windows[l].taken && matches(windows[l])) {
                windows[l].taken = true;
                pairOf[s] = l;
                return;
            }
        }
    };
    for (std::size_t s = 0; s < snap.windows.size(); ++s) {
        if (const auto& doc = snap.windows[s].doc)
            pairFirst(s, [&](const Live& w) { return w.doc == *doc; });
    }
    for (std::size_t s = 0; s < snap.windows.size(); ++s) {
        const auto& title = snap.windows[s].title;
        if (!pairOf[s] && !title.empty())
            pairFirst(s, [&](const Live& w) { return w.title == title; });
    }
    for (std::size_t s = 0; s < snap.windows.size(); ++s) {
        if (!pairOf[s])
            pairFirst(s, [](const Live&) { return true; });
    }

    for (std::size_t s = 0; s < snap.windows.size(); ++s) {
        if (!pairOf[s])
            continue;
        const WindowId w = live[*pairOf[s]];
        const auto& want = snap.windows[s];
        // Placed before it is minimised, so that it reappears at its own place.
        ports.setFrame(w, want.frame);
        ports.setMinimized(w, want.minimized);
    }
}

std::optional<AXElement> Reopener::safariReopenItem(Pid pid) const {
    Accessibility& ax = platform_.ax;
    const auto bar = ax.attributeAs<AXElement>(appElement(pid), "AXMenuBar");
    if (!bar || !*bar)
        return std::nullopt;
    const auto menus = children(*bar);
    auto itemsOf = [&](AXElement top) {
        std::vector<AXElement> items;
        for (AXElement menu : children(top)) {
            auto more = children(menu);
            items.insert(items.end(), more.begin(), more.end());
        }
        return items;
    };
    auto title = [&](AXElement e) {
        return ax.attributeAs<std::string>(e, "AXTitle").value_or("");
    };
    auto enabled = [&](AXElement e) { return ax.attributeAs<bool>(e, "AXEnabled").value_or(true); };
    auto cmdChar = [&](AXElement e) -> std::optional<std::string> {
        auto c = ax.attributeAs<std::string>(e, "AXMenuItemCmdChar");
        if (!c || c->empty())
            return std::nullopt;
        for (char& ch : *c)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return c;
    };
    auto isShortcut = [&](AXElement e, std::string_view character, std::int64_t modifiers) {
        const auto c = cmdChar(e);
        const auto m = ax.attributeAs<std::int64_t>(e, "AXMenuItemCmdModifiers");
        return c && *c == character && m && *m == modifiers;
    };

    for (AXElement top : menus) {
        if (title(top) != "History")
            continue;
        for (AXElement item : itemsOf(top)) {
            if (title(item) == kReopenAllTitle)
                return enabled(item) ? std::optional(item) : std::nullopt;
        }
    }

    // Localized menus: the History menu is the one with ⌘Y (Show All History); the command we
    // want is the first usable item after ⌘⇧T (Reopen Last Closed Window).
    for (AXElement top : menus) {
        const auto items = itemsOf(top);
        if (std::none_of(items.begin(), items.end(),
                         [&](AXElement e) { return isShortcut(e, "Y", 0); }))
            continue;
        auto reopenLast = std::find_if(items.begin(), items.end(),
                                       [&](AXElement e) { return isShortcut(e, "T", 1); });
        if (reopenLast == items.end())
            continue;
        for (auto it = reopenLast + 1; it != items.end(); ++it) {
            if (!enabled(*it) || title(*it).empty())
                continue;
            return cmdChar(*it) ? std::nullopt : std::optional(*it);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The restored count of one Undo Quit, shared by its jobs.
struct RestoreRun {
    std::mutex mutex;
    std::size_t restored = 0;
    std::size_t remaining = 0;
};

} // namespace

void UndoQuit::restore() {
    if (!canRestore())
        return;
    auto snaps = slotSnapshots();
    // Consumed before anything starts, so a second ⌥⌘Z meanwhile finds nothing to undo.
    slot_.reset();
    if (snaps.empty())
        return;

    const Reopener reopener(platform_, tunables_, keyCodeFor_);
    auto run = std::make_shared<RestoreRun>();
    run->remaining = snaps.size();
    const std::size_t n = snaps.size();
    const std::string name = snaps.front().name;
    MainQueue& main = platform_.main;
    const Lifeline::Watch watch = life_.watch();
    UndoQuit* const self = this;
    for (auto& snap : snaps) {
        stats_.bump("undo");
        reopenQueue_->async([reopener, snap = std::move(snap), run, n, name, &main, watch, self] {
            const bool ok = reopener.restoreApp(snap);
            std::size_t restored = 0;
            {
                std::lock_guard lock(run->mutex);
                if (ok)
                    ++run->restored;
                if (--run->remaining > 0)
                    return;
                restored = run->restored;
            }
            main.post(watch.bind([self, text = outcomeText(n, restored, name)] {
                self->hud_.showMessage(text, Icon::own(), kMessageSec);
            }));
        });
    }
}

void UndoQuit::reopenRecent(const std::string& path) {
    if (path.empty())
        return;
    if (prefs_.undoQuit()) {
        if (auto snap = snapshotForPath(path)) {
            bringBack(std::move(*snap), [](bool) {});
            stats_.bump("reopened");
            return;
        }
    }
    // Activating, as a plain open from the menu does.
    platform_.workspace.openApplication(path, {}, true, nullptr);
    stats_.bump("reopened");
}

void UndoQuit::bringBack(Undo::Snap snap, std::function<void(bool)> completion) {
    stats_.bump("undo");
    const Reopener reopener(platform_, tunables_, keyCodeFor_);
    reopenQueue_->async([reopener, snap = std::move(snap), completion = std::move(completion)] {
        const bool ok = reopener.restoreApp(snap);
        if (completion)
            completion(ok);
    });
}

// Called directly (not through restore), these take the tunables and the lookup as they are now,
// on the main thread, which owns them.
bool UndoQuit::restoreApp(const Undo::Snap& snap) {
    std::optional<Reopener> reopener;
    platform_.main.sync([&] { reopener.emplace(platform_, tunables_, keyCodeFor_); });
    return reopener->restoreApp(snap);
}

void UndoQuit::applyWindows(const Undo::Snap& snap, const std::vector<WindowId>& live) {
    std::optional<Reopener> reopener;
    platform_.main.sync([&] { reopener.emplace(platform_, tunables_, keyCodeFor_); });
    reopener->applyWindows(snap, live);
}

std::optional<AXElement> UndoQuit::safariReopenItem(Pid pid) {
    std::optional<Reopener> reopener;
    platform_.main.sync([&] { reopener.emplace(platform_, tunables_, keyCodeFor_); });
    return reopener->safariReopenItem(pid);
}

} // namespace morvane
