#include "platform/x11/X11Grouping.h"

#include <algorithm>

namespace morvane::x11apps {

namespace {

// One process's listed windows.
struct Group {
    Pid pid = 0;
    std::vector<XWindow> windows;         // front first
    const WindowFacts* classed = nullptr; // its front window with a class, if any
    bool onlyHelpers = true;
};

bool hasClass(const WindowFacts& facts) {
    return !facts.instance.empty() || !facts.windowClass.empty();
}

// The listed windows by process, in the order of each process's front window.
std::vector<Group> groupByProcess(const Listing& listing,
                                  const std::map<XWindow, WindowFacts>& facts,
                                  const std::set<Pid>& exited) {
    std::vector<Group> groups;
    for (const XWindow window : listing.windows) {
        const auto found = facts.find(window);
        if (found == facts.end() || !found->second.pid)
            continue;
        const WindowFacts& f = found->second;
        // Without a manager every mapped child of the root is listed, and one without a class
        // is no application's window.
        if (!listing.managed && !hasClass(f))
            continue;
        const Pid pid = *f.pid;
        if (exited.count(pid))
            continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [pid](const Group& g) { return g.pid == pid; });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{pid, {}, nullptr, true});
        group->windows.push_back(window);
        group->onlyHelpers = group->onlyHelpers && f.helper;
        if (!group->classed && hasClass(f))
            group->classed = &f;
    }
    return groups;
}

KnownApp identify(Pid pid, const WindowFacts* classed, const Naming& naming) {
    KnownApp known;
    known.app.pid = pid;
    known.named = classed != nullptr;
    if (!classed) {
        known.app.name = naming.command(pid);
        known.app.bundlePath = naming.executable(pid);
        return known;
    }
    if (const auto entry = naming.entry(classed->instance, classed->windowClass)) {
        known.app.bundleID = entry->id;
        known.app.name = entry->name;
        known.app.bundlePath = entry->path;
        return known;
    }
    known.app.name = classed->windowClass.empty() ? classed->instance : classed->windowClass;
    known.app.bundlePath = naming.executable(pid);
    return known;
}

std::optional<Pid> frontOf(const Listing& listing, const std::map<XWindow, WindowFacts>& facts,
                           const Memory& memory) {
    if (!listing.active)
        return std::nullopt;
    const auto found = facts.find(*listing.active);
    if (found == facts.end() || !found->second.pid)
        return std::nullopt;
    const Pid pid = *found->second.pid;
    if (!memory.known.count(pid) || memory.exited.count(pid))
        return std::nullopt;
    return pid;
}

} // namespace

WindowFacts windowFacts(const WindowProperties& read, const std::string& host, std::uint32_t dock,
                        std::uint32_t desktop) {
    WindowFacts facts;
    const std::size_t split = read.wmClass.find('\0');
    facts.instance = read.wmClass.substr(0, split);
    if (split != std::string::npos)
        facts.windowClass = std::string(read.wmClass.c_str() + split + 1);
    facts.pid = read.clientPid;
    // A pid another machine wrote names some unrelated process here.
    if (!facts.pid && !read.wmPid.empty() && (read.machine.empty() || read.machine == host))
        facts.pid = static_cast<Pid>(read.wmPid.front());
    if (facts.pid && *facts.pid <= 0)
        facts.pid.reset();
    facts.helper =
        !read.types.empty() && (read.types.front() == dock || read.types.front() == desktop);
    return facts;
}

Listing managedListing(const std::vector<XWindow>& stacking, const std::vector<XWindow>& clients,
                       const std::vector<XWindow>& active, XWindow root) {
    const auto listed = [](const std::vector<XWindow>& windows, XWindow window) {
        return std::find(windows.begin(), windows.end(), window) != windows.end();
    };
    Listing listing;
    listing.managed = true;
    // The stacking list runs bottom to top.
    listing.windows.assign(stacking.rbegin(), stacking.rend());
    for (const XWindow window : clients)
        if (!listed(listing.windows, window))
            listing.windows.push_back(window);
    // A manager may leave the property naming a window that has gone (openbox does when the
    // last window closes), whose id may be a new window's by now: only a listed client counts.
    if (!active.empty() && active.front() != 0 && active.front() != root &&
        listed(listing.windows, active.front()))
        listing.active = active.front();
    return listing;
}

Grouping group(const Listing& listing, const std::map<XWindow, WindowFacts>& facts,
               const Memory& before, Pid self, const Naming& naming) {
    Grouping result;
    result.memory = before;
    Memory& memory = result.memory;
    const std::vector<Group> groups = groupByProcess(listing, facts, memory.exited);
    // A pid whose windows have all gone may come back as another process.
    std::erase_if(memory.exited, [&](Pid pid) {
        return std::none_of(facts.begin(), facts.end(),
                            [pid](const auto& entry) { return entry.second.pid == pid; });
    });

    for (const Group& g : groups) {
        auto known = memory.known.find(g.pid);
        if (known == memory.known.end()) {
            known = memory.known.emplace(g.pid, identify(g.pid, g.classed, naming)).first;
            result.launched.push_back(g.pid);
        } else if (!known->second.named && g.classed) {
            known->second = identify(g.pid, g.classed, naming);
        }
        if (g.pid != self)
            known->second.app.policy =
                g.onlyHelpers ? ActivationPolicy::accessory : ActivationPolicy::regular;
        result.windowsOf[g.pid] = g.windows;
        result.apps.push_back(known->second.app);
    }
    result.front = frontOf(listing, facts, memory);

    // Then the ones without a window, this program last of all.
    for (const auto& [pid, known] : memory.known)
        if (!result.windowsOf.count(pid) && pid != self)
            result.apps.push_back(known.app);
    if (const auto own = memory.known.find(self);
        own != memory.known.end() && !result.windowsOf.count(self))
        result.apps.push_back(own->second.app);
    return result;
}

} // namespace morvane::x11apps
