#include "sim/SimPlatform.h"

namespace morvane::sim {

SimPlatform::SimPlatform(SimOptions options)
    : clock(options.uptime, options.wall), calendar(options.timeZone, options.locale), main(clock),
      ax(clock, faults), windows(ax), processes(clock, faults),
      workspace(clock, main, faults, bundle, ax, processes), keyboard(main, faults), audio(faults),
      http(faults), tools(clock, faults), loginItems(faults), notifications(main), sounds(faults),
      endpoints(std::move(options.endpoints)) {
    http.setNetwork([this] { return network.current(); });
    if (options.ownAppRunning) {
        auto own =
            workspace.app(bundle.ownBundleID().value_or("com.morvane.app"), processes.ownPid());
        own.name(bundle.processName()).path(bundle.ownBundlePath()).accessory();
        ownAppPid_ = own.pid();
    }
}

Platform SimPlatform::platform() {
    return platform(prefs);
}

Platform SimPlatform::platform(PreferencesStore& store) {
    return Platform{clock,      calendar,
                    main,       queues,
                    store,      http,
                    workspace,  ax,
                    windows,    keyboard,
                    keyboard,   processes,
                    audio,      tools,
                    loginItems, notifications,
                    pasteboard, sounds,
                    system,     network,
                    bundle,     ids,
                    files,      endpoints,
                    knownApps,  PlatformWords::mac()};
}

Platform SimPlatform::platformWith(const Overrides& o) {
    return Platform{o.clock ? *o.clock : clock,
                    calendar,
                    o.main ? *o.main : main,
                    o.queues ? *o.queues : queues,
                    o.prefs ? *o.prefs : prefs,
                    o.http ? *o.http : http,
                    o.workspace ? *o.workspace : workspace,
                    ax,
                    o.windows ? *o.windows : windows,
                    keyboard,
                    keyboard,
                    o.processes ? *o.processes : processes,
                    audio,
                    o.tools ? *o.tools : tools,
                    loginItems,
                    notifications,
                    pasteboard,
                    sounds,
                    system,
                    network,
                    bundle,
                    ids,
                    files,
                    o.endpoints.value_or(endpoints),
                    knownApps,
                    o.words ? *o.words : PlatformWords::mac()};
}

int SimPlatform::settle() {
    int total = 0;
    for (;;) {
        const int ran = main.runUntilIdle() + http.deliverAll();
        if (ran == 0)
            return total;
        total += ran;
    }
}

int SimPlatform::advance(double seconds) {
    return main.advance(seconds) + settle();
}

std::optional<AppHandle> SimPlatform::ownApp() {
    if (!ownAppPid_)
        return std::nullopt;
    return workspace.handle(*ownAppPid_);
}

} // namespace morvane::sim
