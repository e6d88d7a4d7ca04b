#pragma once

#include "diag/ConsentController.h"
#include "platform/Clock.h"
#include "ui/Activation.h"
#include "ui/Appearance.h"
#include "ui/Menu.h"
#include "ui/SettingsView.h"
#include "ui/StatusMenu.h"
#include "update/UpdateProgress.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Recording stand-ins for the toolkit's views: each keeps what it was last told to show and
// lets a test play the user (choose a menu item, tick a checkbox, answer an alert).
namespace morvane::sim {

class SimStatusItemView : public StatusItemView {
public:
    void setPresent(bool p) override {
        if (p && !present)
            ++creations;
        present = p;
    }
    void setSymbol(StatusSymbol s) override { symbol = s; }
    void setCounterTitle(const std::string& t) override {
        counterTitle = t;
        ++counterWrites;
    }
    void setHeaderText(const std::string& t) override { headerText = t; }
    void setMenu(const std::vector<MenuItem>& m) override { items = m; }

    // The user opens the menu, as the toolkit announces it.
    void open() {
        if (aboutToShow)
            aboutToShow();
    }
    // The first item (submenus included) with this title; none when there is none.
    const MenuItem* find(const std::string& title) const { return find(items, title); }
    // The user chooses the item titled so; false when there is none.
    bool choose(const std::string& title) {
        const MenuItem* item = find(title);
        if (!item || !chosen)
            return false;
        const MenuItem copy = *item;
        chosen(copy);
        return true;
    }

    bool present = false;
    int creations = 0;
    int counterWrites = 0;
    std::optional<StatusSymbol> symbol;
    std::string counterTitle;
    std::string headerText;
    std::vector<MenuItem> items;

private:
    static const MenuItem* find(const std::vector<MenuItem>& list, const std::string& title) {
        for (const MenuItem& item : list) {
            if (item.title == title)
                return &item;
            if (const MenuItem* inner = find(item.submenu, title))
                return inner;
        }
        return nullptr;
    }
};

class SimMainMenuView : public MainMenuView {
public:
    void install(const std::vector<MenuItem>& m) override {
        menus = m;
        ++installs;
    }
    std::vector<MenuItem> menus;
    int installs = 0;
};

class SimSettingsView : public SettingsView {
public:
    bool isVisible() const override { return visible; }
    void present(bool center) override {
        visible = true;
        ++presents;
        if (center)
            ++centerings;
    }
    void build(const SettingsLayout& l, const SettingsControls& c) override {
        layout = l;
        controls = c;
        ++builds;
    }
    void update(const SettingsControls& c) override {
        controls = c;
        ++updates;
    }
    // The user closes the window.
    void close() { visible = false; }

    bool visible = false;
    int presents = 0;
    int centerings = 0;
    int builds = 0;
    int updates = 0;
    SettingsLayout layout;
    SettingsControls controls;
};

class SimAppearance : public AppearancePort {
public:
    void setAppearance(AppearanceChoice c) override { applied.push_back(c); }
    std::vector<AppearanceChoice> applied;
};

class SimConsentView : public ConsentView {
public:
    void show(const std::string& t, const std::string& m, const std::string& l) override {
        visible = true;
        ++shows;
        title = t;
        message = m;
        linkTitle = l;
    }
    void hide() override { visible = false; }
    bool visible = false;
    int shows = 0;
    std::string title;
    std::string message;
    std::string linkTitle;
};

// The toolkit and window manager as the activation rules see them. Plain activation works unless
// `refuseActivation` is set; alerts are answered from `answers` (the first button once they run
// out), and `whileModal` runs while an alert is up.
class SimActivationPort : public ActivationPort {
public:
    enum class Event {
        setRegular,
        setAccessory,
        activate,
        forceActivate,
        returnFocus,
        refocus,
        alert
    };

    bool isRegular() const override { return regular; }
    void setRegular(bool r) override {
        regular = r;
        events.push_back(r ? Event::setRegular : Event::setAccessory);
    }
    void activate() override {
        events.push_back(Event::activate);
        if (!refuseActivation)
            active = true;
    }
    bool isActive() const override { return active; }
    void forceActivate() override {
        events.push_back(Event::forceActivate);
        ++forcedActivations;
        active = true;
    }
    bool hasVisibleMainWindow() const override { return visibleWindows > 0; }
    void returnFocus() override {
        events.push_back(Event::returnFocus);
        active = false;
    }
    bool refocusOwnWindows() override {
        events.push_back(Event::refocus);
        if (visibleWindows == 0)
            return false;
        active = true;
        return true;
    }
    bool hasModalWindow() const override { return modal; }
    int runModal(const Alert& alert) override {
        events.push_back(Event::alert);
        alerts.push_back(alert);
        modal = true;
        if (whileModal)
            whileModal(alert);
        modal = false;
        if (answers.empty())
            return kAlertFirstButton;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    bool regular = false;
    bool active = false;
    bool refuseActivation = false;
    bool modal = false;
    int visibleWindows = 0;
    int forcedActivations = 0;
    std::deque<int> answers;
    std::function<void(const Alert&)> whileModal;
    std::vector<Alert> alerts;
    std::vector<Event> events;
};

// A progress window that only records.
class SimProgressView : public UpdateProgressView {
public:
    void show(const std::string& t, const std::string& l, double f) override {
        title = t;
        label = l;
        fraction = f;
        open = true;
    }
    void setLabel(const std::string& l) override { label = l; }
    void setFraction(double f) override { fraction = f; }
    void close() override { open = false; }
    std::string title;
    std::string label;
    double fraction = 0;
    bool open = false;
};

} // namespace morvane::sim
