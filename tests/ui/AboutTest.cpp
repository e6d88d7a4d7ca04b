#include "ui/About.h"

#include "sim/SimWindowActivation.h"
#include "support/MachineScene.h"

#include <gtest/gtest.h>
#include <vector>

namespace morvane {
namespace {

// A view that keeps what it was last shown and how often it was brought to the front.
class RecordingAboutView : public AboutView {
public:
    bool isVisible() const override { return visible; }
    void present(bool center) override {
        visible = true;
        centred.push_back(center);
    }
    void show(const AboutContent& content) override { shown.push_back(content); }

    bool visible = false;
    std::vector<bool> centred;
    std::vector<AboutContent> shown;
};

struct AboutScene : test::MachineScene {
    sim::SimWindowActivation windows;
    RecordingAboutView view;
};

TEST(About, ShowsNameVersionMakerAndTheProductPageWithoutItsScheme) {
    AboutScene s;
    s.sim.bundle.setOwnVersion("1.4.2");
    AboutController about(s.platform, s.tunables, s.stats, s.windows, s.view);
    ASSERT_FALSE(s.view.shown.empty());
    const AboutContent& c = s.view.shown.back();
    EXPECT_EQ(c.title, "About Morvane");
    EXPECT_EQ(c.name, "Morvane");
    EXPECT_EQ(c.version, "Version 1.4.2");
    EXPECT_EQ(c.maker, "Made by Ostelle");
    EXPECT_EQ(c.linkTitle, "www.morvane.test/morvane");
    EXPECT_EQ(c.shareTitle, "Copy Share Link");
    EXPECT_TRUE(c.shareEnabled);
    EXPECT_EQ(about.productPageURL(), "https://www.morvane.test/morvane");

    about.openSite();
    EXPECT_EQ(s.sim.workspace.openedURLs(),
              std::vector<std::string>{"https://www.morvane.test/morvane"});
}

TEST(About, WithoutAVersionTheWindowSaysOnePointZero) {
    AboutScene s;
    s.sim.bundle.setOwnVersion(std::nullopt);
    AboutController about(s.platform, s.tunables, s.stats, s.windows, s.view);
    EXPECT_EQ(about.content().version, "Version 1.0");
}

TEST(About, OpeningCountsAndCentresEveryTime) {
    AboutScene s;
    AboutController about(s.platform, s.tunables, s.stats, s.windows, s.view);
    about.open();
    about.open();
    EXPECT_EQ(s.all("open.about"), 2);
    EXPECT_EQ(s.view.centred, (std::vector<bool>{true, true}));
    EXPECT_EQ(s.windows.bringToFrontCalls, 2);
}

TEST(About, TheShareLinkIsCopiedAloneAndTheButtonSaysSoForItsTime) {
    AboutScene s;
    s.tunables.shareLinkCopiedSec = 1.5;
    AboutController about(s.platform, s.tunables, s.stats, s.windows, s.view);
    s.view.sharePressed();
    EXPECT_EQ(s.sim.pasteboard.text(), "https://www.morvane.test/morvane");
    EXPECT_EQ(s.view.shown.back().shareTitle, "Copied \u2713");
    s.sim.advance(1.0);
    // Pressed again: copied again, and the title stays for the whole time from this press.
    s.view.sharePressed();
    s.sim.advance(1.0);
    EXPECT_EQ(s.view.shown.back().shareTitle, "Copied \u2713");
    s.sim.advance(0.6);
    EXPECT_EQ(s.view.shown.back().shareTitle, "Copy Share Link");
    EXPECT_EQ(s.sim.pasteboard.writes(),
              std::vector<std::string>(2, "https://www.morvane.test/morvane"));
}

TEST(About, ABuildWithoutAWebSiteHasNoLinkAndNothingToCopy) {
    test::MachineScene base;
    Endpoints none = base.sim.endpoints;
    none.webBase.clear();
    Platform platform = base.sim.platformWith({.endpoints = none});
    sim::SimWindowActivation windows;
    RecordingAboutView view;
    AboutController about(platform, base.tunables, base.stats, windows, view);
    EXPECT_EQ(about.content().linkTitle, "");
    EXPECT_FALSE(about.content().shareEnabled);
    about.openSite();
    about.copyShare();
    EXPECT_TRUE(base.sim.workspace.openedURLs().empty());
    EXPECT_TRUE(base.sim.pasteboard.writes().empty());
    EXPECT_EQ(view.shown.back().shareTitle, "Copy Share Link");
}

} // namespace
} // namespace morvane
