#include "ui/Activation.h"

#include "sim/SimClock.h"
#include "sim/SimFrontEnd.h"
#include "sim/SimScheduler.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace morvane {
namespace {

using Event = sim::SimActivationPort::Event;

struct Scene {
    sim::SimClock clock;
    sim::SimMainQueue main{clock};
    Tunables tunables;
    sim::SimActivationPort port;
    std::unique_ptr<Activation> activation =
        std::make_unique<Activation>(port, main, clock, tunables);

    // A shown window that the user now closes, leaving `left` windows of the program visible.
    void closeWindow(int left) {
        port.visibleWindows = left;
        activation->afterWindowClosed();
    }
    // The moment the drop to accessory is due, after a close, then the poke, then the check.
    double settle() const { return tunables.dockSettleSec; }
    double poke() const { return settle() + tunables.dockPokeDelaySec; }
    double check() const { return poke() + tunables.dockCheckSec; }
    void runTo(double& elapsed, double moment) {
        main.advance(moment - elapsed);
        elapsed = moment;
    }
};

TEST(Activation, ClosingTheLastWindowDropsToAccessoryAndHandsTheFocusOn) {
    Scene s;
    s.port.visibleWindows = 1;
    s.activation->bringToFront();
    ASSERT_TRUE(s.port.regular);
    s.port.events.clear();

    s.closeWindow(0);
    double t = 0;
    s.runTo(t, s.settle() - 0.01);
    EXPECT_TRUE(s.port.regular) << "the closing window may still be in the window list";
    s.runTo(t, s.settle() + 0.001);
    EXPECT_FALSE(s.port.regular);
    s.runTo(t, s.poke() - 0.01);
    EXPECT_EQ(s.port.events, std::vector<Event>{Event::setAccessory});
    s.runTo(t, s.check() + 1);
    // Nothing opened meanwhile, so nothing is brought back.
    EXPECT_EQ(s.port.events, (std::vector<Event>{Event::setAccessory, Event::returnFocus}));
    EXPECT_FALSE(s.port.active);
}

TEST(Activation, ClosingOneOfTwoWindowsKeepsTheProgramRegular) {
    Scene s;
    s.port.visibleWindows = 2;
    s.activation->bringToFront();
    s.port.events.clear();

    s.closeWindow(1);
    s.main.advance(5);
    EXPECT_TRUE(s.port.regular);
    EXPECT_TRUE(s.port.active);
    EXPECT_TRUE(s.port.events.empty());
}

TEST(Activation, AWindowShownWhileReturningToAccessoryEndsInFront) {
    enum class How { presented, appeared };
    struct Case {
        const char* name;
        double at; // seconds after the close
        How how;
        bool handedAway; // the focus went to another application first
    };
    Scene probe;
    const Case cases[] = {
        {"presented before the poke", (probe.settle() + probe.poke()) / 2, How::presented, false},
        {"presented before the check", (probe.poke() + probe.check()) / 2, How::presented, true},
        {"appeared before the check", (probe.poke() + probe.check()) / 2, How::appeared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        sim::SimSettingsView window;
        s.port.visibleWindows = 1;
        s.activation->bringToFront();
        s.closeWindow(0);
        double t = 0;
        s.runTo(t, c.at);
        s.port.visibleWindows = 1;
        if (c.how == How::presented)
            s.activation->presentWindow(window, true);
        s.runTo(t, s.check() + 1);

        EXPECT_TRUE(s.port.active);
        const bool returned = std::find(s.port.events.begin(), s.port.events.end(),
                                        Event::returnFocus) != s.port.events.end();
        EXPECT_EQ(returned, c.handedAway);
        if (c.how == How::appeared) {
            EXPECT_EQ(s.port.events.back(), Event::refocus);
        }
    }
}

TEST(Activation, APendingDropWaitsForAModalAlert) {
    Scene s;
    s.port.visibleWindows = 1;
    s.activation->bringToFront();
    s.closeWindow(0);
    // The alert's nested event loop runs the queue while it is up.
    s.port.whileModal = [&](const Alert&) { s.main.advance(s.check() + 1); };
    s.activation->runAlert({"Quit 2 other apps?", "Mail, Notes", {"Quit Them", "Cancel"}});
    EXPECT_TRUE(s.port.regular);

    s.activation->afterWindowClosed();
    s.main.advance(s.check() + 1);
    EXPECT_FALSE(s.port.regular);
}

TEST(Activation, PlainActivationThatWorksNeverForces) {
    Scene s;
    s.activation->bringToFront();
    s.activation->bringToFront();
    EXPECT_EQ(s.port.events,
              (std::vector<Event>{Event::setRegular, Event::activate, Event::activate}));
    EXPECT_EQ(s.port.forcedActivations, 0);
    EXPECT_EQ(s.activation->lastForcedActivation(), -1.0e300);
    EXPECT_EQ(s.activation->ignoreReopenUntil(), -1.0e300);
    EXPECT_FALSE(s.activation->ignoresReopen());
}

TEST(Activation, RefusedActivationIsForcedAtMostOncePerReopenIgnoreSpan) {
    Scene s;
    s.port.refuseActivation = true;
    const double start = s.clock.now();
    s.activation->bringToFront();
    EXPECT_EQ(s.port.forcedActivations, 1);
    EXPECT_EQ(s.activation->lastForcedActivation(), start);
    EXPECT_EQ(s.activation->ignoreReopenUntil(), start + s.tunables.reopenIgnoreSec);

    // The forced activation worked, then something took the focus again.
    s.port.active = false;
    s.clock.advance(0.5);
    s.activation->bringToFront();
    s.clock.advance(s.tunables.reopenIgnoreSec - 0.5);
    s.activation->bringToFront();
    EXPECT_EQ(s.port.forcedActivations, 1) << "exactly reopenIgnoreSec is not more than it";
    EXPECT_TRUE(s.activation->ignoresReopen()) << "the echo of the forced activation";

    s.clock.advance(0.01);
    EXPECT_FALSE(s.activation->ignoresReopen());
    s.activation->bringToFront();
    EXPECT_EQ(s.port.forcedActivations, 2);
    EXPECT_EQ(s.activation->lastForcedActivation(), s.clock.now());
}

TEST(Activation, AnAlertSoonAfterAForcedActivationKeepsReopenIgnoredAfterItCloses) {
    struct Case {
        double after; // seconds between the forced activation and the alert
        bool ignoredAfterClose;
    };
    // reopenIgnoreSec is 2: the alert extends the span only when it starts within 3 s.
    const Case cases[] = {{0.5, true}, {2.9, true}, {3.1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Scene s;
        s.port.refuseActivation = true;
        s.activation->bringToFront();
        // The alert's own activation works, so its span rests on the first forced one alone.
        s.port.active = false;
        s.port.refuseActivation = false;
        s.clock.advance(c.after);
        bool ignoredWhileUp = false;
        // The user takes 10 s to answer, long past the forced activation's own span.
        s.port.whileModal = [&](const Alert&) {
            ignoredWhileUp = s.activation->ignoresReopen();
            s.clock.advance(10);
        };
        s.port.answers = {kAlertSecondButton};
        EXPECT_EQ(s.activation->runAlert({"Reset all settings?", "", {"Reset", "Cancel"}}),
                  kAlertSecondButton);
        EXPECT_TRUE(ignoredWhileUp);
        EXPECT_EQ(s.activation->ignoresReopen(), c.ignoredAfterClose);
        s.clock.advance(s.tunables.reopenIgnoreSec - 0.01);
        EXPECT_EQ(s.activation->ignoresReopen(), c.ignoredAfterClose);
        s.clock.advance(0.02);
        EXPECT_FALSE(s.activation->ignoresReopen());
    }
}

TEST(Activation, AWallClockSetBackNeitherIgnoresReopenNorBarsForcing) {
    Scene s;
    s.port.refuseActivation = true;
    s.activation->bringToFront();
    s.port.active = false;
    s.clock.setWall(s.clock.now() - 3600);
    s.clock.advance(s.tunables.reopenIgnoreSec + 0.1);
    EXPECT_FALSE(s.activation->ignoresReopen());
    s.activation->bringToFront();
    EXPECT_EQ(s.port.forcedActivations, 2);
}

TEST(Activation, PresentingCentersTheSettingsWindowOnlyWhenItWasHidden) {
    struct Case {
        bool visible;
        bool centerOnlyWhenHidden;
        bool centered;
    };
    const Case cases[] = {
        {false, true, true}, {true, true, false}, {false, false, true}, {true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.visible << c.centerOnlyWhenHidden);
        Scene s;
        sim::SimSettingsView window;
        window.visible = c.visible;
        s.activation->presentWindow(window, c.centerOnlyWhenHidden);
        EXPECT_EQ(window.presents, 1);
        EXPECT_EQ(window.centerings, c.centered ? 1 : 0);
        EXPECT_TRUE(s.port.regular);
        EXPECT_TRUE(s.port.active);
    }
}

TEST(Activation, StepsLeftOnTheQueueDoNothingOnceItIsGone) {
    Scene s;
    s.port.visibleWindows = 0;
    s.activation->bringToFront();
    s.activation->afterWindowClosed();
    s.activation.reset();
    s.port.events.clear();
    s.main.advance(5);
    EXPECT_TRUE(s.port.events.empty());
}

} // namespace
} // namespace morvane
