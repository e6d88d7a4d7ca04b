#pragma once

#include "platform/KnownApps.h"

namespace morvane::sim {

// The simulated machine's well-known applications: a Mac's, which the scenes are written in.
inline KnownApps macKnownApps() {
    KnownApps apps;
    apps.fileManager = "com.apple.finder";
    apps.dock = "com.apple.dock";
    apps.reopenMenuBrowser = "com.apple.Safari";
    apps.tabReopeningBrowsers = {
        "com.google.Chrome",   "com.google.Chrome.beta", "com.google.Chrome.canary",
        "com.brave.Browser",   "com.microsoft.edgemac",  "company.thebrowser.Browser",
        "com.vivaldi.Vivaldi", "org.chromium.Chromium",
    };
    apps.terminals = {
        "com.apple.Terminal", "com.googlecode.iterm2", "dev.warp.Warp-Stable",
        "dev.warp.Warp",      "com.mitchellh.ghostty", "com.github.wez.wezterm",
        "org.alacritty",      "net.kovidgoyal.kitty",
    };
    apps.alwaysBusy = {
        "com.apple.mail",
        "com.apple.MobileSMS",
        "com.apple.iCal",
        "com.apple.reminders",
        "com.apple.Music",
        "com.spotify.client",
        "com.tinyspeck.slackmacgap",
        "com.microsoft.teams",
        "com.microsoft.teams2",
        "us.zoom.xos",
        "com.hnc.Discord",
        "ru.keepcoder.Telegram",
        "org.telegram.desktop",
        "net.whatsapp.WhatsApp",
        "desktop.WhatsApp",
        "com.1password.1password",
        "com.agilebits.onepassword7",
        "com.bitwarden.desktop",
    };
    return apps;
}

} // namespace morvane::sim
