#include "hud/HUD.h"

#include <algorithm>
#include <charconv>

namespace morvane {

namespace {

constexpr HudRect kIconFrame{18, 28, 44, 44};
constexpr HudRect kHoldLabelFrame{76, 62, 238, 20};
constexpr HudRect kReasonsLabelFrame{76, 56, 238, 34};
constexpr HudRect kMessageLabelFrame{76, 24, 238, 48};
constexpr HudRect kBarFrame{76, 44, 238, 10};
constexpr HudRect kTimeLabelFrame{76, 20, 160, 16};
constexpr HudRect kPctLabelFrame{234, 16, 80, 22};

HudText labelText(const std::string& text, HudRect frame, double size, int maxLines) {
    HudText t;
    t.text = text;
    t.font = {size, HudFontWeight::semibold, false};
    t.frame = frame;
    t.maxLines = maxLines;
    t.lineBreak = maxLines > 1 ? HudLineBreak::wordWrap : HudLineBreak::truncateTail;
    return t;
}

// Fixed notation with one decimal, whatever the process locale says about decimal commas.
std::string oneDecimal(double value) {
    char buffer[400];
    // Adding 0.0 turns -0.0 into 0.0, so an elapsed time of -0 reads "0.0".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed, 1);
    if (result.ec != std::errc())
        return "?";
    return std::string(buffer, result.ptr);
}

HudState initialState(const Tunables& tunables) {
    HudState s;
    s.cornerRadius = tunables.hudCornerRadius;
    s.shadow = tunables.hudShadow;
    s.icon.frame = kIconFrame;
    s.label = labelText("", kHoldLabelFrame, 14, 1);
    s.bar.frame = kBarFrame;
    s.bar.trackAlpha = tunables.meterTrackAlpha;
    s.timeLabel.font = {12, HudFontWeight::regular, true};
    s.timeLabel.frame = kTimeLabelFrame;
    s.timeLabel.color = HudColor::secondaryLabel;
    s.pctLabel.font = {17, HudFontWeight::bold, true};
    s.pctLabel.frame = kPctLabelFrame;
    s.pctLabel.align = HudAlign::right;
    s.pctLabel.color = HudColor::green;
    s.alpha = 1;
    return s;
}

} // namespace

HUD::HUD(MainQueue& main, const Tunables& tunables, HudView& view)
    : main_(main), tunables_(tunables), view_(view), state_(initialState(tunables)) {
    push();
}

HUD::~HUD() {
    // The scheduled hide refers to this object; it must not outlive it.
    cancelHide();
}

void HUD::showHold(const std::string& text, const Icon& icon, double total) {
    cancelHide();
    state_.label = labelText(text, kHoldLabelFrame, 14, 1);
    state_.icon.icon = icon;
    state_.bar.hidden = state_.timeLabel.hidden = state_.pctLabel.hidden = false;
    updateMeter(0, total);
    state_.alpha = tunables_.hudShowAlpha;
    state_.fadeSeconds = 0;
    placeAndShow();
    push();
}

void HUD::setProgress(double elapsed, double total) {
    updateMeter(elapsed, total);
    push();
}

void HUD::setReasons(const std::vector<std::string>& reasons) {
    std::string text = "\u26A0\uFE0F ";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0)
            text += " \u00B7 ";
        text += reasons[i];
    }
    text += ". Keep holding.";
    state_.label = labelText(text, kReasonsLabelFrame, 12, 2);
    push();
}

void HUD::showMessage(const std::string& text, const Icon& icon, double seconds) {
    cancelHide();
    state_.label = labelText(text, kMessageLabelFrame, 14, 2);
    state_.icon.icon = icon;
    state_.bar.hidden = state_.timeLabel.hidden = state_.pctLabel.hidden = true;
    state_.alpha = 0;
    state_.fadeSeconds = 0;
    placeAndShow();
    push();

    state_.alpha = 1;
    state_.fadeSeconds = std::max(tunables_.hudFadeInSec, 0.0);
    push();

    hideWork_ = main_.after(seconds, [this] {
        hideWork_ = 0;
        fadeOut();
    });
}

void HUD::fadeOut() {
    const double fade = tunables_.hudFadeOutSec;
    if (!(fade > 0)) {
        state_.alpha = 0;
        state_.fadeSeconds = 0;
        state_.onScreen = false;
        push();
        return;
    }
    state_.alpha = 0;
    state_.fadeSeconds = fade;
    push();
    // Timed here rather than by the toolkit's animation, so that a message shown during the
    // fade-out cancels the order-out with the rest of the hide.
    hideWork_ = main_.after(fade, [this] {
        hideWork_ = 0;
        state_.onScreen = false;
        push();
    });
}

void HUD::hide() {
    cancelHide();
    state_.fadeSeconds = 0;
    state_.onScreen = false;
    push();
}

void HUD::cancelHide() {
    if (hideWork_ != 0)
        main_.cancel(hideWork_);
    hideWork_ = 0;
}

void HUD::updateMeter(double elapsed, double total) {
    double p = total > 0 ? elapsed / total : 0;
    // The meter never shows more than 99 %; a NaN reads as empty.
    p = p >= 0 ? std::min(p, 0.99) : 0;
    const HudColor color = p < tunables_.meterGreenThreshold    ? HudColor::green
                           : p < tunables_.meterYellowThreshold ? HudColor::yellow
                                                                : HudColor::red;
    state_.bar.value = p;
    state_.bar.tint = color;
    state_.bar.trackAlpha = tunables_.meterTrackAlpha;
    state_.pctLabel.text = std::to_string(static_cast<int>(p * 100)) + "%";
    state_.pctLabel.color = color;
    state_.timeLabel.text =
        oneDecimal(std::min(std::max(elapsed, 0.0), total)) + " s of " + oneDecimal(total) + " s";
}

void HUD::placeAndShow() {
    const std::vector<HudRect> screens = view_.screens();
    if (!screens.empty()) {
        const HudPoint pointer = view_.pointer();
        const auto hit = std::find_if(screens.begin(), screens.end(),
                                      [&](const HudRect& s) { return s.contains(pointer); });
        const HudRect& screen = hit != screens.end() ? *hit : screens.front();
        state_.origin = HudPoint{screen.midX() - kHudWidth / 2,
                                 screen.midY() - kHudHeight / 2 + tunables_.hudVerticalOffset};
    }
    state_.onScreen = true;
    state_.bringToFront = true;
}

void HUD::push() {
    view_.apply(state_);
    // Bringing to front is a one-time order, not a lasting property.
    state_.bringToFront = false;
}

} // namespace morvane
