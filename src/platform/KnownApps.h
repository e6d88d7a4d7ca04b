#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The platform's well-known applications by bundle identifier (a desktop file id on Linux): the
// few the rules treat apart. Each platform supplies its own; an empty identifier names no app.
struct KnownApps {
    // Never quit: ⌘Q is left to it, Quit Others and RAM Saver pass it by.
    std::string fileManager;
    // ⌘Q never reaches it (quitting it only makes the system start it again).
    std::string dock;
    // The browser whose windows come back through its own "reopen all windows" menu item.
    std::string reopenMenuBrowser;
    // Browsers that bring their last windows back on ⌘⇧T ("reopen closed tab").
    std::vector<std::string> tabReopeningBrowsers;
    // Terminals, in which a command started from the shell makes the application busy.
    std::vector<std::string> terminals;
    // Chat, music, mail, calendars and password managers: RAM Saver never quits them, as that
    // would lose messages, playback or an unlocked vault the user expects to stay there.
    std::vector<std::string> alwaysBusy;

    bool isFileManager(std::string_view id) const { return !id.empty() && id == fileManager; }
    bool isTabReopeningBrowser(std::string_view id) const {
        return contains(tabReopeningBrowsers, id);
    }
    bool isTerminal(std::string_view id) const { return contains(terminals, id); }
    bool isAlwaysBusy(std::string_view id) const { return contains(alwaysBusy, id); }

private:
    static bool contains(const std::vector<std::string>& list, std::string_view id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    }
};

} // namespace morvane
