#include "bulk/QuitOthers.h"

#include "hud/HUD.h"
#include "undo/Undo.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

namespace {

std::string plural(std::size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

} // namespace

QuitOthers::QuitOthers(Platform& platform, const Tunables& tunables, Stats& stats, UndoQuit& undo,
                       WindowActivation& windows, HUD& hud)
    : platform_(platform), tunables_(tunables), stats_(stats), undo_(undo), windows_(windows),
      hud_(hud), prefs_(platform.prefs), rules_(platform.prefs), life_(platform.main) {}

QuitOthers::~QuitOthers() = default;

void QuitOthers::quitOthers() {
    const std::optional<std::string> own = platform_.bundle.ownBundleID();
    const auto frontApp = platform_.workspace.frontmostApplication();
    const std::optional<Pid> front =
        frontApp ? std::optional<Pid>(frontApp->pid) : std::optional<Pid>();
    const auto modes = rules_.modes();

    std::vector<RunningApp> candidates;
    for (const RunningApp& app : platform_.workspace.runningApplications()) {
        const std::string bid = app.bundleID.value_or("");
        if (app.policy != ActivationPolicy::regular)
            continue;
        if (own && bid == *own)
            continue;
        if (platform_.knownApps.isFileManager(bid))
            continue;
        if (auto rule = modes.find(bid); rule != modes.end() && rule->second == "never")
            continue;
        if (front && app.pid == *front)
            continue;
        candidates.push_back(app);
    }
    const std::size_t n = candidates.size();
    if (n == 0) {
        hud_.showMessage("Nothing else to quit.", Icon::own(), 1.6);
        return;
    }

    std::vector<std::string> names;
    for (const RunningApp& app : candidates)
        if (app.name)
            names.push_back(*app.name);
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;

    const int answer =
        windows_.runAlert({"Quit " + plural(n, "other app") + "?", list, {"Quit Them", "Cancel"}});
    // The program goes back to the accessory policy whatever was chosen, without waiting for the
    // snapshots and terminations that follow.
    windows_.afterWindowClosed();
    if (answer != kAlertFirstButton)
        return;

    stats_.bump("bulk", static_cast<std::int64_t>(n));
    stats_.bump("bulkRuns", 1);
    const bool undo = prefs_.undoQuit();

    // Snapshots read the accessibility service, which may be slow, so they are taken off the
    // main thread; everything else happens back on it. The job holds copies (the capturer, the
    // main queue of the platform, which outlives everything), never this object or Undo Quit,
    // which the end of the program may destroy while a snapshot is under way.
    const Lifeline::Watch watch = life_.watch();
    QuitOthers* const self = this;
    MainQueue& main = platform_.main;
    platform_.queues.global(QoS::userInitiated)
        .async([watch, self, capture = undo_.capturer(), &main, undo,
                timeout = tunables_.axTimeoutSec, candidates = std::move(candidates)]() mutable {
            if (watch.expired())
                return;
            std::vector<std::optional<Undo::Snap>> snaps(candidates.size());
            if (undo)
                for (std::size_t i = 0; i < candidates.size(); ++i)
                    snaps[i] = capture(candidates[i], timeout);
            main.post(watch.bind([self, candidates = std::move(candidates),
                                  snaps = std::move(snaps)] {
                QuitOthers& q = *self;
                std::vector<std::pair<RunningApp, std::string>> group;
                for (std::size_t i = 0; i < candidates.size(); ++i) {
                    const RunningApp& app = candidates[i];
                    if (snaps[i]) {
                        q.undo_.remember(*snaps[i]);
                        group.emplace_back(app, snaps[i]->path);
                    }
                    q.undo_.addRecent(app);
                    q.platform_.workspace.terminate(app.pid);
                }
                if (group.empty())
                    return;
                q.undo_.awaitGroupQuit(std::move(group), q.life_.bind([&q](int count) {
                    if (count < 1)
                        return;
                    q.hud_.showMessage("Quit " + plural(static_cast<std::size_t>(count), "app") +
                                           ". " + q.platform_.words.undoKey + " to undo.",
                                       Icon::own(), 3.0);
                }));
            }));
        });
}

} // namespace morvane
