#include "bulk/RamSaver.h"

#include "guard/Careful.h"
#include "hud/HUD.h"
#include "undo/Undo.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>
#include <system_error>

namespace morvane {

namespace {

constexpr std::size_t kFamilyLimit = 400;
constexpr double kReportDelaySec = 5.0;
constexpr double kBannerSec = 3.5;

bool inCommaList(const std::string& list, const std::string& id) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string_view piece(list.data() + start, end - start);
        const auto first = piece.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
            if (piece == id)
                return true;
        }
        start = end + 1;
    }
    return false;
}

// "512 MB" below a gigabyte, else "1.3 GB"; to_chars, because a locale set by the front end would
// turn printf's decimal point into a comma.
std::string sizeText(std::int64_t megabytes) {
    if (megabytes < 1024)
        return std::to_string(megabytes) + " MB";
    std::array<char, 64> buffer{};
    const double gigabytes = static_cast<double>(megabytes) / 1024.0;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), gigabytes,
                                      std::chars_format::fixed, 1);
    if (result.ec != std::errc())
        return std::to_string(megabytes) + " MB";
    return std::string(buffer.data(), result.ptr) + " GB";
}

} // namespace

RamSaver::RamSaver(Platform& platform, const Tunables& tunables, Stats& stats, UndoQuit& undo,
                   const GuardStatus& guard, HUD& hud)
    : platform_(platform), tunables_(tunables), stats_(stats), undo_(undo), guard_(guard),
      hud_(hud), prefs_(platform.prefs), rules_(platform.prefs), life_(platform.main) {}

RamSaver::~RamSaver() {
    if (timer_ != 0)
        platform_.main.cancel(timer_);
    if (observer_ != 0)
        platform_.workspace.removeObserver(observer_);
}

void RamSaver::start() {
    if (started_)
        return;
    started_ = true;
    const double now = platform_.clock.uptime();
    for (const auto& app : platform_.workspace.runningApplications())
        if (app.policy == ActivationPolicy::regular)
            activity_[app.pid] = now;

    observer_ =
        platform_.workspace.observe(life_.bind([this](WorkspaceEvent event, const RunningApp& app) {
            if (event == WorkspaceEvent::terminated)
                activity_.erase(app.pid);
            else
                activity_[app.pid] = platform_.clock.uptime();
        }));
    reschedule();
}

void RamSaver::reschedule() {
    if (timer_ != 0) {
        platform_.main.cancel(timer_);
        timer_ = 0;
    }
    if (!started_ || !isActive())
        return;
    const double interval = static_cast<double>(tunables_.ramSaverCheckMin) * 60.0;
    timer_ = platform_.main.every(interval, interval * 0.2, life_.bind([this] { check(); }));
}

bool RamSaver::isActive() const {
    if (prefs_.ramSaverHours() > 0)
        return true;
    const auto apps = rules_.ramSaverApps();
    return std::any_of(apps.begin(), apps.end(),
                       [](const auto& entry) { return entry.second > 0; });
}

bool RamSaver::skip(const RunningApp& app, double seconds) const {
    if (app.policy != ActivationPolicy::regular)
        return true;
    if (!app.bundleID || app.bundleID->empty())
        return true;
    const std::string& id = *app.bundleID;
    if (platform_.bundle.ownBundleID() == id)
        return true;
    if (platform_.knownApps.isFileManager(id) || guard_.isNeverQuit(id))
        return true;
    const auto modes = rules_.modes();
    if (auto rule = modes.find(id); rule != modes.end() && rule->second == "never")
        return true;
    if (platform_.knownApps.isAlwaysBusy(id))
        return true;
    if (inCommaList(tunables_.ramSaverSkipExtra, id))
        return true;
    if (platform_.workspace.isTerminated(app.pid))
        return true;
    if (const auto front = platform_.workspace.frontmostApplication();
        front && front->pid == app.pid)
        return true;
    const auto seen = activity_.find(app.pid);
    const double idle = seen == activity_.end() ? 0.0 : platform_.clock.uptime() - seen->second;
    return idle < seconds;
}

void RamSaver::check() {
    if (!isActive() || !prefs_.enabled() || platform_.clock.now() < prefs_.pauseUntil())
        return;
    // Without a tap the guard cannot see a hold, and during one the user is deciding about a quit.
    if (!guard_.seesKeys() || guard_.holding())
        return;

    const double global = prefs_.ramSaverHours();
    const auto perApp = rules_.ramSaverApps();
    std::vector<RunningApp> candidates;
    for (const auto& app : platform_.workspace.runningApplications()) {
        const std::string id = app.bundleID.value_or("");
        const auto entry = perApp.find(id);
        const double own = entry == perApp.end() ? 0.0 : entry->second;
        if (own == -1.0)
            continue;
        const double threshold = own > 0 ? own : global;
        if (!(threshold > 0))
            continue;
        if (!skip(app, threshold * 3600.0))
            candidates.push_back(app);
    }
    if (candidates.empty())
        return;

    const double now = platform_.clock.uptime();
    auto lastSeen = [&](Pid pid) {
        const auto it = activity_.find(pid);
        return it == activity_.end() ? now : it->second;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const RunningApp& a, const RunningApp& b) {
                         return lastSeen(a.pid) < lastSeen(b.pid);
                     });

    // The preparation gets copies of everything it reads (the platform's ports, the tunables, a
    // capturer), so it never touches this object or Undo Quit off the main thread: either may be
    // destroyed there while it runs.
    const Lifeline::Watch watch = life_.watch();
    RamSaver* const saver = this;
    Platform platform = platform_;
    platform_.queues.global(QoS::utility)
        .async([watch, saver, platform, capture = undo_.capturer(), tunables = tunables_,
                candidates = std::move(candidates)]() mutable {
            const CarefulConditions careful(platform, tunables);
            const auto maxPerRun =
                static_cast<std::size_t>(std::max<std::int64_t>(tunables.ramSaverMaxPerRun, 1));
            std::vector<Chosen> chosen;
            for (const auto& app : candidates) {
                if (chosen.size() >= maxPerRun)
                    break;
                bool holding = true;
                // Gone counts as holding: nothing more is chosen.
                platform.main.sync(watch.bind([&] { holding = saver->guard_.holding(); }));
                if (holding)
                    return;
                if (careful.hasUnsavedWork(app) || !careful.busyReasons(app).empty())
                    continue;
                auto snap = capture(app, tunables.axTimeoutSec);
                const auto megabytes = familyMegabytes(platform.processes, app.pid);
                chosen.push_back(Chosen{app, std::move(snap), megabytes});
            }
            if (chosen.empty())
                return;
            platform.main.post(watch.bind([saver, chosen = std::move(chosen)]() mutable {
                saver->quitChosen(std::move(chosen));
            }));
        });
}

void RamSaver::quitChosen(std::vector<Chosen> chosen) {
    if (guard_.holding())
        return;
    for (const auto& entry : chosen) {
        undo_.addRecent(entry.app);
        if (entry.snap)
            undo_.remember(*entry.snap);
        platform_.workspace.terminate(entry.app.pid);
    }
    platform_.main.after(kReportDelaySec,
                         life_.bind([this, chosen = std::move(chosen)] { report(chosen); }));
}

void RamSaver::report(const std::vector<Chosen>& chosen) {
    std::int64_t count = 0;
    std::int64_t megabytes = 0;
    std::vector<std::string> paths;
    for (const auto& entry : chosen) {
        // One that is still running refused or is asking to save: it is left to the user.
        if (!platform_.workspace.isTerminated(entry.app.pid))
            continue;
        ++count;
        megabytes += entry.megabytes;
        if (entry.snap)
            paths.push_back(entry.snap->path);
    }
    if (count == 0)
        return;
    stats_.bump("ramSaver.quits", count);
    stats_.bump("ramSaver.mb", megabytes);
    if (!paths.empty())
        undo_.arm(std::move(paths));
    if (tunables_.ramSaverBannerPaused)
        return;
    std::string text = "RAM Saver closed " + std::to_string(count) + " idle app" +
                       (count == 1 ? "" : "s") + " \u00b7 " + sizeText(megabytes) + " freed.";
    if (undo_.canRestore())
        text += " " + platform_.words.undoKey + " to undo.";
    hud_.showMessage(text, Icon::own(), kBannerSec);
}

std::int64_t RamSaver::familyMegabytes(const ProcessInfo& processes, Pid pid) {
    std::vector<Pid> family{pid};
    std::set<Pid> seen{pid};
    for (std::size_t at = 0; at < family.size() && family.size() < kFamilyLimit; ++at) {
        for (const Pid child : processes.childPids(family[at])) {
            if (family.size() >= kFamilyLimit)
                break;
            if (seen.insert(child).second)
                family.push_back(child);
        }
    }
    std::uint64_t bytes = 0;
    for (const Pid member : family)
        bytes += processes.memoryFootprint(member).value_or(0);
    return static_cast<std::int64_t>(bytes >> 20);
}

} // namespace morvane
