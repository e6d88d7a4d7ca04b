#pragma once

// What the HUD model tells a front end to show. Coordinates are points with the origin at the
// lower left (of the panel for subview frames, of the main screen for screens and the pointer);
// a front end with a top-left origin flips them.

#include "platform/Workspace.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct HudPoint {
    double x = 0;
    double y = 0;
    bool operator==(const HudPoint&) const = default;
};

struct HudRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    // Half-open, so a point on the edge between two screens belongs to one of them only.
    bool contains(HudPoint p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    bool operator==(const HudRect&) const = default;
};

// Named colours; the front end maps them to its palette (light or dark).
enum class HudColor : std::uint8_t { green, yellow, red, label, secondaryLabel };

enum class HudFontWeight : std::uint8_t { regular, semibold, bold };

struct HudFont {
    double size = 14;
    HudFontWeight weight = HudFontWeight::regular;
    // Digits of equal width, so a running number does not jitter.
    bool monospacedDigits = false;
    bool operator==(const HudFont&) const = default;
};

enum class HudLineBreak : std::uint8_t { truncateTail, wordWrap };
enum class HudAlign : std::uint8_t { left, right };

struct HudText {
    std::string text;
    HudFont font;
    HudRect frame;
    int maxLines = 1; // the last line that fits is cut with an ellipsis
    HudLineBreak lineBreak = HudLineBreak::truncateTail;
    HudAlign align = HudAlign::left;
    HudColor color = HudColor::label;
    bool hidden = false;
    bool operator==(const HudText&) const = default;
};

struct HudImage {
    Icon icon;
    HudRect frame; // the image is scaled proportionally to fit
    bool operator==(const HudImage&) const = default;
};

struct HudMeter {
    HudRect frame;
    bool hidden = false;
    double value = 0; // 0…1
    HudColor tint = HudColor::green;
    double trackAlpha = 0.14; // the track is the label colour at this alpha
    bool operator==(const HudMeter&) const = default;
};

// The panel and its subviews, in the order they are stacked (back to front).
enum class HudElement : std::uint8_t { icon, label, bar, timeLabel, pctLabel };
inline constexpr std::array<HudElement, 5> kHudSubviewOrder = {
    HudElement::icon, HudElement::label, HudElement::bar, HudElement::timeLabel,
    HudElement::pctLabel};
inline constexpr double kHudWidth = 330;
inline constexpr double kHudHeight = 96;

// Everything visible about the panel at one moment.
struct HudState {
    // Taken when the HUD is created.
    double cornerRadius = 18;
    bool shadow = true;

    HudImage icon;
    HudText label;
    HudMeter bar;
    HudText timeLabel;
    HudText pctLabel;

    // The alpha the panel ends at. With fadeSeconds 0 it is set at once (stopping a running
    // fade); otherwise the panel fades from its current alpha over fadeSeconds, started when
    // the target alpha changes (a later state with the same target lets the fade run on).
    double alpha = 0;
    double fadeSeconds = 0;
    bool onScreen = false;
    // This state puts the panel in front of every other window (without activating anything).
    bool bringToFront = false;
    // The panel's lower-left corner on the screens; none: it stays where it was.
    std::optional<HudPoint> origin;

    bool operator==(const HudState&) const = default;
};

// The front end of the HUD. Main thread only.
class HudView {
public:
    virtual ~HudView() = default;
    virtual void apply(const HudState& state) = 0;
    // The screens' frames, the main screen first, then the others in the system's order.
    virtual std::vector<HudRect> screens() const = 0;
    // Where the mouse pointer is.
    virtual HudPoint pointer() const = 0;
};

} // namespace morvane
