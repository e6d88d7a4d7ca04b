#pragma once

#include "ui/WindowActivation.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Every control of the Settings window.
enum class SettingsControl : std::uint8_t {
    banner,
    status,
    permButton,
    loginBox,
    menuBox,
    counterBox,
    themeBox,
    enabledBox,
    styleBox,
    slider,
    holdLabel,
    hudBox,
    soundBox,
    unsavedBox,
    workBox,
    fromBox,
    toLabel, // the "to" between the two hour pop-ups
    toBox,
    weekdayBox,
    micBox,
    closeBox,
    logoutBox,
    rulesButton,
    statsButton,
    resetButton,
    updateBox,
    updateButton,
    busyBox,
    undoBox,
    ramBox,
};

enum class ControlKind : std::uint8_t { banner, label, button, checkbox, popUp, slider };

// Colours by role; the view maps them to the palette in force.
enum class TextColor : std::uint8_t { label, secondary, disabled, red, orange, green };

// What one control shows.
struct ControlState {
    ControlKind kind = ControlKind::label;
    std::string title;              // checkbox and button titles, label and banner texts
    std::vector<std::string> items; // pop-up entries
    bool on = false;                // checkbox
    int selected = 0;               // pop-up index
    double value = 0;               // slider
    double minimum = 0;
    double maximum = 0;
    int tickMarks = 0; // the slider's values are restricted to its tick marks
    double width = 0;  // a fixed width in points; 0: the control's own
    bool monospacedDigits = false;
    bool enabled = true;
    bool hidden = false;
    TextColor color = TextColor::label;
    // What a screen reader calls the control where its row's label does not say enough; empty:
    // the row's label names it.
    std::string accessibleName;
    bool operator==(const ControlState&) const = default;
};

using SettingsControls = std::map<SettingsControl, ControlState>;

// A labelled row of a form: its label (may be empty), its controls left to right, and a note
// shown under it.
struct FormRow {
    std::string label;
    std::vector<SettingsControl> controls;
    std::optional<std::string> note;
    bool operator==(const FormRow&) const = default;
};

struct SettingsPage {
    std::string title;
    std::vector<FormRow> rows;
    bool operator==(const SettingsPage&) const = default;
};

// The window: its title, the banner above the tabs, the pages, and the footer's buttons and
// credit line.
struct SettingsLayout {
    std::string title;
    std::vector<SettingsPage> pages;
    std::vector<SettingsControl> footerButtons;
    std::string credit;
};

// The Settings window as the toolkit shows it. Main thread.
class SettingsView : public WindowSurface {
public:
    // Builds the window once: the content is 520 points wide, the tab view as high as the first
    // page's fitting height + 76.
    virtual void build(const SettingsLayout& layout, const SettingsControls& controls) = 0;
    // Every control as it now is; the window then takes its fitting height.
    virtual void update(const SettingsControls& controls) = 0;
    // Set by the controller: what the user did.
    std::function<void(SettingsControl, bool on)> toggled;
    std::function<void(SettingsControl, int index)> selected;
    std::function<void(double value)> slid;
    std::function<void(SettingsControl)> pressed;
    // A tab was selected (its label; empty when the item is missing).
    std::function<void(const std::string& label)> tabSelected;
};

} // namespace morvane
