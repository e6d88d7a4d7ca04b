#include "guard/Careful.h"

#include "platform/Ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <unordered_set>

namespace morvane {

namespace {

// Processes that sit in every terminal's tree without meaning a command runs.
constexpr std::array<std::string_view, 9> kShells = {
    "zsh", "bash", "sh", "fish", "login", "tmux", "screen", "nu", "pwsh",
};

constexpr std::size_t kTreeLimit = 400;

std::string lastPathComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Login shells show up as "-zsh".
std::string withoutLeadingDash(std::string name) {
    if (!name.empty() && name.front() == '-')
        name.erase(0, 1);
    return name;
}

// Names such as "2.1.3" are version-numbered executables, not something a user would recognise.
bool digitsAndDotsOnly(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isdigit(c) != 0 || c == '.';
    });
}

bool isShell(const std::string& name) {
    const std::string lower = ascii::lower(name);
    return std::find(kShells.begin(), kShells.end(), lower) != kShells.end() ||
           name.starts_with("iTermServer");
}

} // namespace

CarefulConditions::CarefulConditions(Platform& platform, const Tunables& tunables)
    : platform_(platform), tunables_(tunables) {}

bool CarefulConditions::isCarefulTime() const {
    const Preferences prefs(platform_.prefs);
    if (prefs.workHours()) {
        const LocalTime t = platform_.calendar.localTime(platform_.clock.now());
        const bool dayOK = !prefs.workWeekdays() || (t.weekday >= 2 && t.weekday <= 6);
        const std::int64_t from = prefs.workFrom();
        const std::int64_t to = prefs.workTo();
        // A window that wraps past midnight is the complement of [to, from); from == to covers
        // the whole day.
        const bool inHours =
            from < to ? (t.hour >= from && t.hour < to) : (t.hour >= from || t.hour < to);
        if (dayOK && inHours)
            return true;
    }
    return prefs.micStrict() && isMicrophoneInUse();
}

bool CarefulConditions::isMicrophoneInUse() const {
    const auto device = platform_.audio.defaultInputDevice();
    if (!device || *device == 0)
        return false;
    const auto running = platform_.audio.isDeviceRunningSomewhere(*device);
    return running.value_or(false);
}

bool CarefulConditions::hasUnsavedWork(const RunningApp& app) const {
    Windows& windows = platform_.windows;
    // A hung application must not hold each window read for the system's long default.
    const auto list = windows.windowsOf(app.pid, tunables_.axTimeoutSec);
    if (!list)
        return false;
    for (const WindowId window : *list) {
        if (windows.edited(window).value_or(false))
            return true;
        // Many applications only mark the title: "Report — Edited", "*notes.txt", "● main.cpp"
        // (where windows carry no unsaved flag, as on X11, the title is all there is).
        const std::string title = windows.title(window).value_or("");
        if (title.find("\u2014 Edited") != std::string::npos ||
            title.find("\u2013 Edited") != std::string::npos || title.starts_with('*') ||
            title.find("\u25CF") != std::string::npos)
            return true;
    }
    return false;
}

std::vector<std::string> CarefulConditions::busyReasons(const RunningApp& app) const {
    std::vector<std::string> reasons;
    const std::string bid = app.bundleID.value_or("");
    const std::vector<Pid> pids = processTree(app.pid, kTreeLimit);

    const AudioActivity audio = audioActivity(bid, pids);
    if (audio.output)
        reasons.emplace_back("Playing sound");
    if (audio.input)
        reasons.emplace_back("Using the microphone");

    if (platform_.knownApps.isTerminal(bid)) {
        // The tree starts with the terminal itself, whose own name would otherwise always read
        // as a running command; only its descendants can be one.
        const std::vector<Pid> descendants(pids.begin() + 1, pids.end());
        if (const auto command = runningCommand(descendants)) {
            reasons.push_back(command->empty() ? std::string("A command is running")
                                               : "`" + *command + "` is running");
        }
    }

    if (cpuPercent(pids) >= tunables_.busyCpuPercent)
        reasons.emplace_back("Working hard");
    return reasons;
}

std::vector<Pid> CarefulConditions::processTree(Pid pid, std::size_t limit) const {
    std::vector<Pid> list{pid};
    std::unordered_set<Pid> seen{pid};
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (const Pid child : platform_.processes.childPids(list[i])) {
            if (child != 0 && seen.insert(child).second)
                list.push_back(child);
        }
        // Checked after the whole expansion, so the list may end a little past the limit.
        if (list.size() >= limit)
            break;
    }
    return list;
}

CarefulConditions::AudioActivity
CarefulConditions::audioActivity(const std::string& bundleID, const std::vector<Pid>& pids) const {
    AudioActivity activity;
    // None also stands for a system whose audio service cannot list processes.
    const auto processes = platform_.audio.processes();
    if (!processes)
        return activity;
    for (const AudioProcess& p : *processes) {
        bool belongs;
        if (!bundleID.empty() &&
            (p.bundleID == bundleID || p.bundleID.starts_with(bundleID + "."))) {
            belongs = true;
        } else {
            belongs = std::find(pids.begin(), pids.end(), p.pid) != pids.end();
        }
        if (!belongs)
            continue;
        activity.output = activity.output || p.runningOutput;
        activity.input = activity.input || p.runningInput;
    }
    return activity;
}

std::optional<std::string> CarefulConditions::runningCommand(const std::vector<Pid>& pids) const {
    const ProcessInfo& procs = platform_.processes;
    for (const Pid pid : pids) {
        // The path is read only when the short name does not serve.
        std::optional<std::optional<std::string>> path;
        auto fileName = [&]() -> std::optional<std::string> {
            if (!path)
                path = procs.executablePath(pid);
            if (!*path)
                return std::nullopt;
            return withoutLeadingDash(lastPathComponent(**path));
        };
        std::optional<std::string> name = procs.name(pid);
        name = name ? withoutLeadingDash(*name) : fileName();
        if (!name)
            continue;
        if (name->empty() || digitsAndDotsOnly(*name)) {
            const std::string file = fileName().value_or("");
            *name = digitsAndDotsOnly(file) ? "" : file;
        }
        if (isShell(*name))
            continue;
        return name;
    }
    return std::nullopt;
}

double CarefulConditions::cpuPercent(const std::vector<Pid>& pids) const {
    const ProcessInfo& procs = platform_.processes;
    // The port answers nanoseconds already, so no machine timebase conversion is needed here.
    std::vector<std::pair<Pid, std::uint64_t>> first;
    for (const Pid pid : pids) {
        if (const auto t = procs.cpuTimeNs(pid))
            first.emplace_back(pid, *t);
    }
    // Nothing could be read: the answer is 0 whatever happens, so do not block for the sample.
    if (first.empty())
        return 0;
    const double start = platform_.clock.uptime();
    platform_.clock.sleep(tunables_.busySampleMs / 1000.0);
    const double elapsedNs = (platform_.clock.uptime() - start) * 1e9;
    double total = 0;
    for (const auto& [pid, before] : first) {
        // A process that ended during the sample contributes nothing.
        const auto after = procs.cpuTimeNs(pid);
        if (after && *after > before)
            total += static_cast<double>(*after - before);
    }
    if (elapsedNs <= 0)
        return 0;
    return total / elapsedNs * 100.0;
}

} // namespace morvane
