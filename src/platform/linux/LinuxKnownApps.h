#pragma once

#include "platform/KnownApps.h"

namespace morvane {

// Well-known applications on a Linux desktop, by desktop file id. A starting set, from Debian's
// packages and the common Flatpak ids; there is no dock to protect and no browser with a
// reopen-all-windows menu item yet.
inline KnownApps linuxKnownApps() {
    KnownApps apps;
    apps.fileManager = "org.gnome.Nautilus";
    apps.tabReopeningBrowsers = {
        "firefox-esr",           "firefox",       "org.mozilla.firefox", "chromium",
        "org.chromium.Chromium", "google-chrome", "brave-browser",       "com.brave.Browser",
    };
    apps.terminals = {
        "org.gnome.Terminal",
        "org.gnome.Console",
        "org.kde.konsole",
        "xfce4-terminal",
        "Alacritty",
        "kitty",
        "org.wezfurlong.wezterm",
        "com.mitchellh.ghostty",
        "debian-xterm",
    };
    apps.alwaysBusy = {
        "org.gnome.Evolution",     "thunderbird",
        "org.mozilla.Thunderbird", "spotify",
        "com.spotify.Client",      "slack",
        "com.slack.Slack",         "discord",
        "com.discordapp.Discord",  "org.telegram.desktop",
        "signal-desktop",          "org.signal.Signal",
        "org.keepassxc.KeePassXC", "bitwarden",
        "com.bitwarden.desktop",   "1password",
    };
    return apps;
}

} // namespace morvane
