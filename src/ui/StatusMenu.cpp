#include "ui/StatusMenu.h"

#include "undo/Undo.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace morvane {

namespace {

// Where the items the menu changes sit: the status menu, then the pause submenu.
constexpr std::size_t kStatsItem = 1;
constexpr std::size_t kToggleItem = 3;
constexpr std::size_t kPauseItem = 4;
constexpr std::size_t kRecentItem = 5;
constexpr std::size_t kUndoItem = 6;
constexpr std::size_t kResumeItem = 4;

// "Until tomorrow" ends at this local time, or this long from now when the calendar has none.
constexpr int kMorningHour = 6;
constexpr double kMorningFallbackSec = 8 * 3600.0;

MenuItem item(std::string title, MenuCommand command, int tag = 0) {
    MenuItem m;
    m.title = std::move(title);
    m.command = command;
    m.tag = tag;
    return m;
}

MenuItem withKey(MenuItem m, std::string key, Modifiers modifiers) {
    m.keyEquivalent = std::move(key);
    m.keyModifiers = modifiers;
    return m;
}

MenuItem withSubmenu(std::string title, std::vector<MenuItem> submenu) {
    MenuItem m = item(std::move(title), MenuCommand::none);
    m.submenu = std::move(submenu);
    return m;
}

void call(const std::function<void()>& hook) {
    if (hook)
        hook();
}

} // namespace

StatusMenu::StatusMenu(Platform& platform, Stats& stats, UndoQuit& undo, const GuardStatus& guard,
                       StatusItemView& view, Hooks hooks)
    : platform_(platform), stats_(stats), undo_(undo), guard_(guard), view_(view),
      hooks_(std::move(hooks)), prefs_(platform.prefs) {
    view_.aboutToShow = [this] { refreshMenu(); };
    view_.chosen = [this](const MenuItem& chosen) { perform(chosen); };
}

StatusMenu::~StatusMenu() {
    // The view outlives the menu: it must not call back into it.
    view_.aboutToShow = nullptr;
    view_.chosen = nullptr;
}

const std::vector<MenuItem>& StatusMenu::menu() {
    if (!built_)
        buildStatusMenu();
    return menu_;
}

void StatusMenu::buildStatusMenu() {
    built_ = true;
    MenuItem header;
    header.kind = MenuItem::Kind::header;
    header.enabled = false;
    MenuItem stats = item("", MenuCommand::none);
    stats.enabled = false;
    MenuItem toggle = item("Protect " + platform_.words.quitKey, MenuCommand::toggleEnabled);
    toggle.checked = prefs_.enabled();
    MenuItem resume = item("Resume Now", MenuCommand::resumeNow);
    resume.hidden = true;
    MenuItem undo =
        withKey(item("Undo Quit", MenuCommand::undoQuit), "z", Mod::option | Mod::command);
    undo.hidden = true;

    menu_ = {
        std::move(header),
        std::move(stats),
        MenuItem::separator(),
        std::move(toggle),
        withSubmenu("Pause Protection", {item("For 15 minutes", MenuCommand::pauseFor, 15),
                                         item("For 1 hour", MenuCommand::pauseFor, 60),
                                         item("Until tomorrow", MenuCommand::pauseFor, 0),
                                         MenuItem::separator(), std::move(resume)}),
        withSubmenu("Recently Quit", {}),
        std::move(undo),
        MenuItem::separator(),
        item("Statistics…", MenuCommand::openStats),
        item("App Rules…", MenuCommand::openRules),
        item("Quit All Other Apps…", MenuCommand::quitOthers),
        MenuItem::separator(),
        withKey(item("Settings…", MenuCommand::openSettings), ",", Mod::command),
        item("About Morvane", MenuCommand::openAbout),
        item("Check for Updates…", MenuCommand::checkUpdates),
        MenuItem::separator(),
        item("Quit Morvane", MenuCommand::quit),
    };
}

void StatusMenu::showMenu() {
    menu();
    if (menu_ == shownMenu_)
        return;
    shownMenu_ = menu_;
    view_.setMenu(menu_);
}

void StatusMenu::refreshStatusItem() {
    lastPaused_ = platform_.clock.now() < prefs_.pauseUntil();
    if (!prefs_.showMenuBar()) {
        if (present_) {
            view_.setPresent(false);
            present_ = false;
            lastCounterTitle_.reset();
        }
        return;
    }
    const bool enabled = prefs_.enabled();
    menu();
    menu_[kToggleItem].checked = enabled;
    showMenu();
    if (!present_) {
        view_.setPresent(true);
        present_ = true;
        lastCounterTitle_.reset();
    }
    view_.setSymbol(lastPaused_ ? StatusSymbol::paused
                    : enabled   ? StatusSymbol::enabled
                                : StatusSymbol::disabled);
    refreshCounterTitle();
    headerText_ = statusText(lastPaused_);
    view_.setHeaderText(headerText_);
}

std::string StatusMenu::statusText(bool paused) const {
    // Without the tap nothing is protected, whatever the settings say: that comes first.
    if (!guard_.seesKeys())
        return "Needs Accessibility permission";
    if (paused)
        return "Paused";
    if (!prefs_.enabled())
        return "Off";
    const std::string& key = platform_.words.quitKey;
    if (prefs_.style() > 0)
        return "Active, press " + key + " twice";
    return "Active, hold " + key + " " + formatSeconds(prefs_.holdSeconds()) + "s";
}

void StatusMenu::refreshCounterTitle() {
    if (!present_)
        return;
    // Runs on every poll tick: today's count is read only when it is shown.
    std::string title = prefs_.menuCounter() ? " " + std::to_string(stats_.today("saved")) : "";
    if (lastCounterTitle_ == title)
        return;
    view_.setCounterTitle(title);
    lastCounterTitle_ = std::move(title);
}

void StatusMenu::refreshMenu() {
    menu();
    stats_.bump("open.menu");

    std::vector<MenuItem>& recent = menu_[kRecentItem].submenu;
    recent.clear();
    // A malformed list reads as empty.
    for (const Recents::Entry& entry : undo_.recents().list()) {
        MenuItem reopen = item("Reopen " + (entry.name.empty() ? std::string("app") : entry.name),
                               MenuCommand::reopenRecent);
        if (!entry.path.empty())
            reopen.path = entry.path;
        recent.push_back(std::move(reopen));
    }
    if (recent.empty()) {
        MenuItem none = item("Nothing quit yet", MenuCommand::none);
        none.enabled = false;
        recent.push_back(std::move(none));
    } else {
        recent.push_back(MenuItem::separator());
        recent.push_back(item("Clear List", MenuCommand::clearRecents));
    }

    const std::int64_t total = looseInteger(platform_.prefs.get("all.saved"));
    menu_[kStatsItem].title = "\U0001F6E1 " + std::to_string(total) + " accidental quit" +
                              (total == 1 ? "" : "s") + " blocked · " +
                              std::to_string(stats_.today("saved")) + " today";

    MenuItem& undo = menu_[kUndoItem];
    if (auto title = undo_.menuTitle()) {
        undo.title = std::move(*title);
        undo.hidden = false;
    } else {
        undo.hidden = true;
    }

    const double now = platform_.clock.now();
    const double until = prefs_.pauseUntil();
    const bool paused = now < until;
    MenuItem& pause = menu_[kPauseItem];
    pause.title = paused ? "Paused until " + platform_.calendar.shortRelativeDateTime(until, now)
                         : "Pause Protection";
    pause.submenu[kResumeItem].hidden = !paused;
    showMenu();
}

void StatusMenu::perform(const MenuItem& chosen) {
    switch (chosen.command) {
    case MenuCommand::toggleEnabled:
        toggleEnabled();
        break;
    case MenuCommand::pauseFor:
        pauseFor(chosen.tag);
        break;
    case MenuCommand::resumeNow:
        resumeNow();
        break;
    case MenuCommand::reopenRecent:
        if (chosen.path)
            undo_.reopenRecent(*chosen.path);
        break;
    case MenuCommand::clearRecents:
        undo_.recents().clear();
        break;
    case MenuCommand::undoQuit:
        undo_.restore();
        break;
    case MenuCommand::openStats:
        call(hooks_.openStats);
        break;
    case MenuCommand::openRules:
        call(hooks_.openRules);
        break;
    case MenuCommand::quitOthers:
        call(hooks_.quitOthers);
        break;
    case MenuCommand::openSettings:
        call(hooks_.openSettings);
        break;
    case MenuCommand::openAbout:
        call(hooks_.openAbout);
        break;
    case MenuCommand::checkUpdates:
        call(hooks_.checkUpdates);
        break;
    case MenuCommand::quit:
        call(hooks_.quit);
        break;
    // The editing commands and Close Window go to the focused window; the view does them.
    case MenuCommand::none:
    case MenuCommand::closeWindow:
    case MenuCommand::cut:
    case MenuCommand::copy:
    case MenuCommand::paste:
    case MenuCommand::selectAll:
        break;
    }
}

void StatusMenu::toggleEnabled() {
    prefs_.setEnabled(!prefs_.enabled());
    call(hooks_.refreshSettings);
    refreshStatusItem();
}

void StatusMenu::pauseFor(int minutes) {
    stats_.bump("pause");
    const double now = platform_.clock.now();
    const double until = minutes > 0 ? now + minutes * 60.0
                                     : platform_.calendar.nextLocalTime(now, kMorningHour, 0)
                                           .value_or(now + kMorningFallbackSec);
    prefs_.setPauseUntil(until);
    call(hooks_.refreshSettings);
    refreshStatusItem();
}

void StatusMenu::resumeNow() {
    prefs_.setPauseUntil(0);
    call(hooks_.refreshSettings);
    refreshStatusItem();
}

std::string StatusMenu::formatSeconds(double seconds) {
    char text[32];
    // + 0.0 writes a negative zero as "0".
    const double value = seconds + 0.0;
    std::snprintf(text, sizeof text, std::floor(value) == value ? "%.0f" : "%.1f", value);
    return text;
}

std::vector<MenuItem>
StatusMenu::mainMenu(const std::string& processName,
                     const PlatformWords& /*words: the view names the keys*/) {
    return {
        withSubmenu(processName,
                    {
                        item("About " + processName, MenuCommand::openAbout),
                        item("Check for Updates…", MenuCommand::checkUpdates),
                        MenuItem::separator(),
                        withKey(item("Settings…", MenuCommand::openSettings), ",", Mod::command),
                        MenuItem::separator(),
                        withKey(item("Close Window", MenuCommand::closeWindow), "w", Mod::command),
                        withKey(item("Quit " + processName, MenuCommand::quit), "q", Mod::command),
                    }),
        withSubmenu("Edit",
                    {
                        withKey(item("Cut", MenuCommand::cut), "x", Mod::command),
                        withKey(item("Copy", MenuCommand::copy), "c", Mod::command),
                        withKey(item("Paste", MenuCommand::paste), "v", Mod::command),
                        withKey(item("Select All", MenuCommand::selectAll), "a", Mod::command),
                    }),
    };
}

} // namespace morvane
