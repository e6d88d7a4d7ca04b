#pragma once

#include <string>

namespace morvane {

// How texts name the platform's shortcuts and the system itself. One table per platform: the
// Mac words stay exact for the simulated desktop, the Linux ones say what a Linux user presses.
struct PlatformWords {
    std::string quitKey;     // "⌘Q"
    std::string closeKey;    // "⌘W"
    std::string logoutKey;   // "⌘⇧Q"
    std::string undoKey;     // "⌥⌘Z"
    std::string settingsKey; // "⌘,"
    std::string system;      // "macOS": "so macOS lets it notice …"
    std::string dock;        // "Dock"
    // The system settings page that lists the programs allowed to watch the keyboard (on a
    // desktop without one, the page that explains which sessions can be protected); empty when
    // there is none, and then "Grant Access…" has nothing to open.
    std::string accessibilitySettingsURL;
    // Whether the system has a permission prompt of its own, which "Grant Access…" shows first.
    bool trustPrompt = true;
    // Why the event tap may not have been created, for the log.
    std::string tapFailureHint;
    // Where the dialog that picks an application starts.
    std::string applicationsFolder;

    static const PlatformWords& mac() {
        static const PlatformWords words{"\u2318Q",
                                         "\u2318W",
                                         "\u2318\u21E7Q",
                                         "\u2325\u2318Z",
                                         "\u2318,",
                                         "macOS",
                                         "Dock",
                                         "x-apple.systempreferences:com.apple.preference."
                                         "security?Privacy_Accessibility",
                                         true,
                                         "Input Monitoring may be needed",
                                         "/Applications"};
        return words;
    }
    static const PlatformWords& linuxDesktop() {
        static const PlatformWords words{"Ctrl+Q",
                                         "Ctrl+W",
                                         "Ctrl+Shift+Q",
                                         "Ctrl+Alt+Z",
                                         "Ctrl+,",
                                         "your desktop",
                                         "the panel",
                                         "",
                                         false,
                                         "the X display refused the keyboard",
                                         "/usr/share/applications"};
        return words;
    }
};

} // namespace morvane
