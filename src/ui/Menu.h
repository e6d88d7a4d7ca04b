#pragma once

#include "platform/KeyEvents.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What a menu item does when chosen. The main-menu editing commands go to the focused control.
enum class MenuCommand : std::uint8_t {
    none,
    toggleEnabled,
    pauseFor, // the item's tag: minutes, or 0 for "until tomorrow"
    resumeNow,
    reopenRecent, // the item's path
    clearRecents,
    undoQuit,
    openStats,
    openRules,
    quitOthers,
    openSettings,
    openAbout,
    checkUpdates,
    quit,
    closeWindow,
    cut,
    copy,
    paste,
    selectAll,
};

// One item of a menu as the toolkit shows it.
struct MenuItem {
    enum class Kind : std::uint8_t { item, separator, header };
    Kind kind = Kind::item;
    std::string title;
    MenuCommand command = MenuCommand::none;
    int tag = 0;
    std::optional<std::string> path; // the represented object of a Recently Quit entry
    bool enabled = true;
    bool hidden = false;
    bool checked = false;
    // The key that chooses it with `keyModifiers` ("z" with option and command); empty: none.
    std::string keyEquivalent;
    Modifiers keyModifiers;
    std::vector<MenuItem> submenu;
    bool operator==(const MenuItem&) const = default;

    static MenuItem separator() {
        MenuItem m;
        m.kind = Kind::separator;
        return m;
    }
};

} // namespace morvane

namespace morvane {

// The application's own menu (About, Check for Updates, Settings, Close Window, Quit) and Edit.
// Where the desktop has no global menu bar, the view turns them into shortcuts of every window.
class MainMenuView {
public:
    virtual ~MainMenuView() = default;
    virtual void install(const std::vector<MenuItem>& menus) = 0;
    // Set by the controller.
    std::function<void(const MenuItem&)> chosen;
};

} // namespace morvane
