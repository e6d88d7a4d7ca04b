#include "hud/HUD.h"

#include "sim/SimHudView.h"
#include "sim/SimScheduler.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace morvane;
using namespace morvane::sim;

namespace {

class HUDTest : public ::testing::Test {
protected:
    HUD& hud() {
        if (!hud_)
            hud_ = std::make_unique<HUD>(main, tunables, view);
        return *hud_;
    }
    const HudState& shown() const { return view.last(); }

    SimClock clock;
    SimMainQueue main{clock};
    Tunables tunables;
    SimHudView view;
    std::unique_ptr<HUD> hud_;
};

struct MeterCase {
    double elapsed, total;
    double value;
    HudColor tint;
    const char* pct;
    const char* time;
};

} // namespace

TEST_F(HUDTest, MeterColourPercentageAndTimeFollowProgress) {
    const MeterCase cases[] = {
        {1.0, 2.0, 0.5, HudColor::yellow, "50%", "1.0 s of 2.0 s"}, // 0.5 is not below 0.5
        {0.99, 2.0, 0.495, HudColor::green, "49%", "1.0 s of 2.0 s"},
        {1.49, 2.0, 0.745, HudColor::yellow, "74%", "1.5 s of 2.0 s"},
        {1.5, 2.0, 0.75, HudColor::red, "75%", "1.5 s of 2.0 s"},
        {1.99, 2.0, 0.99, HudColor::red, "99%", "2.0 s of 2.0 s"},
        {2.5, 2.0, 0.99, HudColor::red, "99%", "2.0 s of 2.0 s"},
        {-0.5, 2.0, 0.0, HudColor::green, "0%", "0.0 s of 2.0 s"},
        {0.0, 0.0, 0.0, HudColor::green, "0%", "0.0 s of 0.0 s"},
        {1.0, 0.0, 0.0, HudColor::green, "0%", "0.0 s of 0.0 s"},
    };
    hud().showHold("Hold \u2318Q to quit Safari", Icon::ofApplication("/apps/Safari"), 2.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.elapsed << " of " << c.total);
        hud().setProgress(c.elapsed, c.total);
        EXPECT_DOUBLE_EQ(shown().bar.value, c.value);
        EXPECT_EQ(shown().bar.tint, c.tint);
        EXPECT_EQ(shown().pctLabel.text, c.pct);
        EXPECT_EQ(shown().pctLabel.color, c.tint);
        EXPECT_EQ(shown().timeLabel.text, c.time);
    }
}

TEST_F(HUDTest, TunablesAreReadAtUseExceptCornerRadiusAndShadow) {
    tunables.hudCornerRadius = 7;
    tunables.hudShadow = false;
    hud().showHold("Hold", Icon::none(), 2.0);
    tunables.meterGreenThreshold = 0.2;
    tunables.meterYellowThreshold = 0.3;
    tunables.meterTrackAlpha = 0.4;
    tunables.hudCornerRadius = 30;
    tunables.hudShadow = true;
    const std::pair<double, HudColor> cases[] = {{0.3, HudColor::green},
                                                 {0.4, HudColor::yellow},
                                                 {0.5, HudColor::yellow},
                                                 {0.6, HudColor::red}};
    for (const auto& [elapsed, tint] : cases) {
        hud().setProgress(elapsed, 2.0);
        EXPECT_EQ(shown().bar.tint, tint) << elapsed;
    }
    EXPECT_DOUBLE_EQ(shown().bar.trackAlpha, 0.4);
    EXPECT_DOUBLE_EQ(shown().cornerRadius, 7);
    EXPECT_FALSE(shown().shadow);
}

TEST_F(HUDTest, HoldShowsTextMeterAndFullAlphaAtOnce) {
    tunables.hudShowAlpha = 0.8;
    EXPECT_FALSE(shown().onScreen) << "hidden at creation";
    hud().showHold("Hold \u2318Q to quit Safari", Icon::symbol("app.fill"), 3.0);
    const HudState& s = shown();
    EXPECT_TRUE(s.onScreen);
    EXPECT_TRUE(s.bringToFront);
    EXPECT_DOUBLE_EQ(s.alpha, 0.8);
    EXPECT_DOUBLE_EQ(s.fadeSeconds, 0);
    EXPECT_EQ(s.icon.icon, Icon::symbol("app.fill"));
    EXPECT_EQ(s.icon.frame, (HudRect{18, 28, 44, 44}));
    EXPECT_EQ(s.label.text, "Hold \u2318Q to quit Safari");
    EXPECT_EQ(s.label.frame, (HudRect{76, 62, 238, 20}));
    EXPECT_EQ(s.label.font, (HudFont{14, HudFontWeight::semibold, false}));
    EXPECT_EQ(s.label.maxLines, 1);
    EXPECT_EQ(s.label.lineBreak, HudLineBreak::truncateTail);
    EXPECT_FALSE(s.bar.hidden || s.timeLabel.hidden || s.pctLabel.hidden);
    EXPECT_EQ(s.bar.frame, (HudRect{76, 44, 238, 10}));
    EXPECT_EQ(s.timeLabel.frame, (HudRect{76, 20, 160, 16}));
    EXPECT_EQ(s.timeLabel.font, (HudFont{12, HudFontWeight::regular, true}));
    EXPECT_EQ(s.timeLabel.color, HudColor::secondaryLabel);
    EXPECT_EQ(s.pctLabel.frame, (HudRect{234, 16, 80, 22}));
    EXPECT_EQ(s.pctLabel.font, (HudFont{17, HudFontWeight::bold, true}));
    EXPECT_EQ(s.pctLabel.align, HudAlign::right);
    EXPECT_EQ(s.timeLabel.text, "0.0 s of 3.0 s");
    EXPECT_EQ(s.pctLabel.text, "0%");
    main.advance(60);
    hud().setProgress(60, 3.0);
    EXPECT_TRUE(shown().onScreen) << "a hold stays up until hidden";
    EXPECT_FALSE(shown().bringToFront) << "only the showing state brings the panel front";
    hud().hide();
    EXPECT_FALSE(shown().onScreen);
}

TEST_F(HUDTest, ReasonsReplaceTheHoldTextOnTwoLines) {
    hud().showHold("Hold \u2318Q to quit Pages", Icon::none(), 3.0);
    hud().setProgress(1.0, 3.0);
    hud().setReasons({"Unsaved changes", "Playing sound"});
    const HudState& s = shown();
    EXPECT_EQ(s.label.text, "\u26A0\uFE0F Unsaved changes \u00B7 Playing sound. Keep holding.");
    EXPECT_EQ(s.label.frame, (HudRect{76, 56, 238, 34}));
    EXPECT_EQ(s.label.font, (HudFont{12, HudFontWeight::semibold, false}));
    EXPECT_EQ(s.label.maxLines, 2);
    EXPECT_EQ(s.label.lineBreak, HudLineBreak::wordWrap);
    EXPECT_FALSE(s.bar.hidden);
    EXPECT_EQ(s.pctLabel.text, "33%");
    hud().setReasons({"Working hard"});
    EXPECT_EQ(shown().label.text, "\u26A0\uFE0F Working hard. Keep holding.");
}

TEST_F(HUDTest, MessageFadesInStaysItsTimeThenFadesOutAndLeaves) {
    tunables.hudFadeInSec = 0.4;
    tunables.hudFadeOutSec = 0.3;
    hud().showMessage("Press \u2318Q again to quit", Icon::own(), 2.0);
    ASSERT_EQ(view.history.size(), 3u); // creation, shown transparent, fading in
    const HudState& placed = view.history[1];
    EXPECT_TRUE(placed.onScreen && placed.bringToFront);
    EXPECT_DOUBLE_EQ(placed.alpha, 0);
    EXPECT_DOUBLE_EQ(placed.fadeSeconds, 0);
    EXPECT_DOUBLE_EQ(shown().alpha, 1);
    EXPECT_DOUBLE_EQ(shown().fadeSeconds, 0.4);
    EXPECT_EQ(shown().label.frame, (HudRect{76, 24, 238, 48}));
    EXPECT_EQ(shown().label.font, (HudFont{14, HudFontWeight::semibold, false}));
    EXPECT_EQ(shown().label.maxLines, 2);
    EXPECT_EQ(shown().label.lineBreak, HudLineBreak::wordWrap);
    EXPECT_TRUE(shown().bar.hidden && shown().timeLabel.hidden && shown().pctLabel.hidden);
    EXPECT_EQ(shown().icon.icon, Icon::own());

    main.advance(1.999);
    EXPECT_DOUBLE_EQ(shown().alpha, 1);
    main.advance(0.001);
    EXPECT_TRUE(shown().onScreen);
    EXPECT_DOUBLE_EQ(shown().alpha, 0);
    EXPECT_DOUBLE_EQ(shown().fadeSeconds, 0.3);
    main.advance(0.299);
    EXPECT_TRUE(shown().onScreen) << "still fading out";
    main.advance(0.001);
    EXPECT_FALSE(shown().onScreen);
    EXPECT_FALSE(hud().hidePending());
}

TEST_F(HUDTest, SecondMessageKeepsThePanelUpUntilItsOwnTimeEnds) {
    hud().showMessage("first", Icon::none(), 2.0);
    main.advance(0.5);
    hud().showMessage("second", Icon::none(), 2.0);
    const std::size_t before = view.history.size();
    main.advance(1.999);
    EXPECT_EQ(view.history.size(), before) << "the first message's hide was cancelled";
    EXPECT_DOUBLE_EQ(shown().alpha, 1);
    main.advance(0.001);
    EXPECT_DOUBLE_EQ(shown().alpha, 0);
    EXPECT_TRUE(shown().onScreen);
    main.advance(tunables.hudFadeOutSec);
    EXPECT_FALSE(shown().onScreen);
}

TEST_F(HUDTest, AShowDuringTheWaitOrTheFadeOutCancelsTheHide) {
    // During the wait.
    hud().showMessage("Undo Quit: Safari is back", Icon::none(), 1.0);
    main.advance(0.5);
    hud().showHold("Hold \u2318Q to quit Safari", Icon::none(), 2.0);
    EXPECT_FALSE(hud().hidePending());
    main.advance(10);
    EXPECT_TRUE(shown().onScreen);
    EXPECT_DOUBLE_EQ(shown().alpha, tunables.hudShowAlpha);
    EXPECT_FALSE(shown().bar.hidden);

    // During the fade-out: the order-out that would follow must not take the new panel away.
    hud().showMessage("Saved 2 GB", Icon::none(), 1.0);
    main.advance(1.0 + tunables.hudFadeOutSec / 2);
    ASSERT_DOUBLE_EQ(shown().alpha, 0);
    hud().showMessage("Another", Icon::none(), 1.0);
    main.advance(1.0 - 0.01);
    EXPECT_TRUE(shown().onScreen);
    EXPECT_DOUBLE_EQ(shown().alpha, 1);
}

TEST_F(HUDTest, MessageDuringAHoldHidesTheMeterWhichStillFollowsProgress) {
    hud().showHold("Hold \u2318Q to quit Mail", Icon::none(), 2.0);
    hud().setProgress(0.5, 2.0);
    hud().showMessage("Mail is protected", Icon::none(), 1.6);
    hud().setProgress(1.5, 2.0);
    EXPECT_EQ(shown().label.text, "Mail is protected");
    EXPECT_TRUE(shown().bar.hidden && shown().pctLabel.hidden && shown().timeLabel.hidden);
    EXPECT_DOUBLE_EQ(shown().bar.value, 0.75);
    EXPECT_EQ(shown().pctLabel.text, "75%");
    EXPECT_DOUBLE_EQ(shown().alpha, 1) << "the fade-in target stays";
    EXPECT_DOUBLE_EQ(shown().fadeSeconds, tunables.hudFadeInSec) << "and the fade runs on";
    EXPECT_FALSE(shown().bringToFront);
    hud().showHold("Hold \u2318Q to quit Mail", Icon::none(), 2.0);
    EXPECT_FALSE(shown().bar.hidden);
    EXPECT_EQ(shown().pctLabel.text, "0%");
}

TEST_F(HUDTest, HideTakesThePanelOffAtOnceAndCancelsTheScheduledHide) {
    hud().showMessage("Copied", Icon::none(), 1.5);
    hud().hide();
    EXPECT_FALSE(shown().onScreen);
    EXPECT_DOUBLE_EQ(shown().fadeSeconds, 0);
    EXPECT_EQ(main.pendingCount(), 0u);
}

TEST_F(HUDTest, DestroyingTheHudCancelsItsScheduledHide) {
    hud().showMessage("Bye", Icon::none(), 1.0);
    EXPECT_EQ(main.pendingCount(), 1u);
    hud_.reset();
    EXPECT_EQ(main.pendingCount(), 0u);
    main.advance(5);
}

TEST_F(HUDTest, PlacedOnTheScreenWithThePointerCentredAndOffset) {
    const HudRect mainScreen{0, 0, 1440, 900};
    const HudRect side{1440, 100, 1920, 1080};
    struct Case {
        const char* what;
        std::vector<HudRect> screens;
        HudPoint pointer;
        double offset;
        std::optional<HudPoint> origin;
    } cases[] = {
        {"main", {mainScreen, side}, {700, 300}, 0, HudPoint{555, 402}},
        {"side", {mainScreen, side}, {2000, 500}, 0, HudPoint{2235, 592}},
        {"edge belongs to the right", {mainScreen, side}, {1440, 500}, 0, HudPoint{2235, 592}},
        {"outside every screen", {mainScreen, side}, {-50, 2000}, 0, HudPoint{555, 402}},
        {"moved up", {mainScreen}, {1, 1}, 150, HudPoint{555, 552}},
        {"moved down", {mainScreen, side}, {2000, 500}, -150, HudPoint{2235, 442}},
        {"no screen", {}, {1, 1}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimHudView v;
        v.screenFrames = c.screens;
        v.pointerAt = c.pointer;
        tunables.hudVerticalOffset = c.offset;
        HUD h(main, tunables, v);
        h.showHold("Hold", Icon::none(), 1.0);
        EXPECT_EQ(v.last().origin, c.origin);
        EXPECT_TRUE(v.last().onScreen && v.last().bringToFront);
        h.showMessage("Message", Icon::none(), 1.0);
        EXPECT_EQ(v.history[v.history.size() - 2].origin, c.origin);
    }
}
