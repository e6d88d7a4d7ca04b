#pragma once

#include "platform/Platform.h"
#include "ui/WindowActivation.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class AppRules;

// One application's row: its picture and name, the rule it has and, where the window has the
// idle column, after how long RAM Saver may close it.
struct AppListRow {
    std::string bundleID;
    std::string name;
    Icon icon;
    int rule = 0;            // index into AppListContent::ruleTitles
    std::optional<int> idle; // index into AppListContent::idleTitles; none without extras
    bool operator==(const AppListRow&) const = default;
};

// Everything the window shows. Widths are in points.
struct AppListContent {
    std::string title;
    std::string subtitle;
    bool protectShown = false;
    int protectIndex = 0; // 0 "All apps", 1 "Only apps in this list"
    std::vector<std::string> protectTitles = {"All apps", "Only apps in this list"};
    std::vector<std::string> ruleTitles;
    std::vector<std::string> idleTitles; // empty without extras
    std::vector<AppListRow> rows;
    int nameWidth = 200;
    int ruleWidth = 150;
    int idleWidth = 110;
    bool operator==(const AppListContent&) const = default;
};

// The window as the controller drives it: 600 × 470, built once and reused. Main thread.
class AppListView : public WindowSurface {
public:
    // Shows the content; the rows are made again from it.
    virtual void show(const AppListContent& content) = 0;
    // Asks for one application, modally, starting in `folder`: the chosen bundle's path, none
    // when the user cancelled.
    virtual std::optional<std::string> chooseApplication(const std::string& folder) = 0;

    // Set by the controller: the user chose an entry of a row's rule or idle pop-up, of the
    // "Protect:" pop-up, or pressed "Add App…".
    std::function<void(const std::string& bundleID, int index)> picked;
    std::function<void(const std::string& bundleID, int index)> pickedIdle;
    std::function<void(int index)> protectPicked;
    std::function<void()> addPressed;
};

// A window that lists applications with a rule pop-up each, written for any table of rules: it is
// given its texts, the choices, the rule an application without an entry has, the rule an added
// one gets, and how the rules are read and stored. The optional extras add the "Protect:" switch
// and the idle-hours column. Every change is stored at once. Main thread.
class AppListController {
public:
    struct Choice {
        std::string raw;   // what the rules table stores
        std::string title; // what the pop-up shows
    };
    struct Extras {
        std::function<bool()> onlyListed;
        std::function<void(bool)> setOnlyListed;
        std::function<std::map<std::string, double>()> idle;
        std::function<void(const std::map<std::string, double>&)> setIdle;
    };
    struct IdleChoice {
        std::optional<double> hours; // none: no entry, the global setting applies; -1: never
        std::string title;
    };
    struct Setup {
        std::string title;
        std::string subtitle;
        std::vector<Choice> choices;
        std::string defaultRaw;
        std::string addRaw;
        std::function<std::map<std::string, std::string>()> getRules;
        std::function<void(const std::map<std::string, std::string>&)> setRules;
    };
    struct AppInfo {
        std::string name;
        Icon icon;
        bool operator==(const AppInfo&) const = default;
    };

    static const std::vector<IdleChoice>& idleChoices();

    AppListController(Platform& platform, WindowActivation& windows, AppListView& view,
                      Setup setup);
    ~AppListController();
    AppListController(const AppListController&) = delete;
    AppListController& operator=(const AppListController&) = delete;

    // Set before each showRules().
    std::optional<Extras> extras;

    // The rows made again from the stored tables and the running applications, then the window
    // in front, centred.
    void showRules();
    void rebuildList();
    // The user's choices; an index below 0 counts as the first entry.
    void pick(const std::string& bundleID, int index);
    void pickIdle(const std::string& bundleID, int index);
    void protectChanged(int index);
    void addApp();
    // The name and picture of an application, running or installed; none when it is neither.
    std::optional<AppInfo> appInfo(const std::string& bundleID) const;

    const AppListContent& content() const { return content_; }

private:
    bool onlyListed() const;
    std::map<std::string, double> idle() const;
    int ruleIndex(const std::map<std::string, std::string>& rules, const std::string& id,
                  bool onlyListed) const;
    static int idleIndex(const std::map<std::string, double>& idle, const std::string& id);

    Platform& platform_;
    WindowActivation& windows_;
    AppListView& view_;
    Setup setup_;
    AppListContent content_;
};

// The program's App Rules window over the stored rules: how the quit shortcut works for each
// application, with the "Protect:" switch and RAM Saver's idle hours as extras.
AppListController::Setup quitRulesSetup(AppRules& rules, const PlatformWords& words);
AppListController::Extras quitRulesExtras(AppRules& rules);

} // namespace morvane
