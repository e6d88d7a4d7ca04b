#pragma once

#include "app/Preferences.h"
#include "guard/GuardStatus.h"
#include "platform/Platform.h"
#include "stats/Stats.h"
#include "ui/Menu.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class UndoQuit;

// The pictures of the tray item: a pause sign in a circle, the shortcut sign in a filled circle
// (protecting), the same outlined (switched off).
enum class StatusSymbol : std::uint8_t { paused, enabled, disabled };

// The tray item and its menu as the toolkit shows them. Main thread.
class StatusItemView {
public:
    virtual ~StatusItemView() = default;
    // Creates (true) or removes (false) the tray item; a new item carries the same menu.
    virtual void setPresent(bool present) = 0;
    // Its picture; the accessible description is always "Morvane".
    virtual void setSymbol(StatusSymbol symbol) = 0;
    // Today's count beside the picture (" 3"), or empty for the picture alone.
    virtual void setCounterTitle(const std::string& title) = 0;
    // The status line of the menu's header.
    virtual void setHeaderText(const std::string& text) = 0;
    // The whole menu, in order, the header first.
    virtual void setMenu(const std::vector<MenuItem>& items) = 0;
    // Set by the controller: the menu is about to open; an item was chosen.
    std::function<void()> aboutToShow;
    std::function<void(const MenuItem&)> chosen;
};

// The tray item and its status menu: the picture, today's count, the header line, the counters,
// the pause and Recently Quit submenus and the commands behind every item. Main thread.
class StatusMenu {
public:
    // Commands carried out by other parts of the program. Each hook is the whole command, its
    // usage counter included ("open.settings" and the like); the menu counts only "open.menu"
    // and "pause". A hook left empty makes its item do nothing.
    struct Hooks {
        std::function<void()> refreshSettings; // the Settings window shows the new state
        std::function<void()> openSettings;
        std::function<void()> openStats;
        std::function<void()> openRules;
        std::function<void()> openAbout;
        std::function<void()> quitOthers;
        std::function<void()> checkUpdates;
        std::function<void()> quit;
    };

    StatusMenu(Platform& platform, Stats& stats, UndoQuit& undo, const GuardStatus& guard,
               StatusItemView& view, Hooks hooks);
    ~StatusMenu();

    // The menu, built on first use.
    const std::vector<MenuItem>& menu();
    // Creates or removes the tray item and sets its picture, check mark, count and header.
    void refreshStatusItem();
    // Today's count beside the picture, when it changed.
    void refreshCounterTitle();
    // Just before the menu opens: the counters, Recently Quit, Undo Quit and the pause title.
    void refreshMenu();
    // An item was chosen.
    void perform(const MenuItem& item);

    void toggleEnabled();
    void pauseFor(int minutes);
    void resumeNow();

    // "2", "1.5": one decimal when there is a fraction.
    static std::string formatSeconds(double seconds);
    // The application menu and Edit, as keyboard shortcuts of every window of the program.
    static std::vector<MenuItem> mainMenu(const std::string& processName,
                                          const PlatformWords& words);

    // Inspection.
    bool lastPaused() const { return lastPaused_; }
    bool hasStatusItem() const { return present_; }
    const std::optional<std::string>& lastCounterTitle() const { return lastCounterTitle_; }
    const std::string& headerText() const { return headerText_; }

private:
    void buildStatusMenu();
    // Gives the view the menu when it changed since it was last given.
    void showMenu();
    std::string statusText(bool paused) const;

    Platform& platform_;
    Stats& stats_;
    UndoQuit& undo_;
    const GuardStatus& guard_;
    StatusItemView& view_;
    Hooks hooks_;
    Preferences prefs_;
    std::vector<MenuItem> menu_;
    std::vector<MenuItem> shownMenu_; // what the view was last given
    bool built_ = false;
    bool present_ = false;
    bool lastPaused_ = false;
    std::optional<std::string> lastCounterTitle_;
    std::string headerText_;
};

} // namespace morvane
