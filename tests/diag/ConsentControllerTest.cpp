#include "diag/ConsentController.h"

#include "sim/SimPlatform.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Records what the window shows; the test presses its buttons through the callbacks.
struct RecordingView : ConsentView {
    void show(const std::string& t, const std::string& m, const std::string& l) override {
        visible = true;
        title = t;
        message = m;
        link = l;
    }
    void hide() override { visible = false; }
    bool visible = false;
    std::string title, message, link;
};

class ConsentControllerTest : public ::testing::Test {
protected:
    ConsentControllerTest() {
        auto owned = std::make_unique<RecordingView>();
        view = owned.get();
        consent = std::make_unique<ConsentController>(
            sim.prefs, sim.workspace, ConsentController::privacyPage(sim.endpoints.webBase),
            [this] { ++terminations; }, std::move(owned));
        consent->onAgree = [this] { ++launches; };
        consent->show();
    }

    sim::SimPlatform sim;
    RecordingView* view = nullptr;
    std::unique_ptr<ConsentController> consent;
    int terminations = 0;
    int launches = 0;
};

TEST_F(ConsentControllerTest, ShowsTheWelcomeTextsAndThePolicyLink) {
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->title, "Welcome to Morvane");
    EXPECT_EQ(view->message,
              "Welcome to Morvane by Ostelle. To keep improving it, Morvane collects usage and "
              "diagnostic data. The details are in our Privacy Policy. Choose Agree to accept it "
              "and continue. If you choose Disagree, Morvane will close.");
    EXPECT_EQ(view->link, "Read the Privacy Policy (www.morvane.test/privacy)");
    view->linkTapped();
    EXPECT_EQ(sim.workspace.openedURLs(),
              std::vector<std::string>{"https://www.morvane.test/privacy"});
    EXPECT_FALSE(consent->decided()); // reading the policy decides nothing
}

TEST_F(ConsentControllerTest, AgreeStoresConsentHidesTheWindowAndStartsTheLaunch) {
    view->agreeTapped();
    EXPECT_EQ(sim.prefs.get("consentVersion"), nlohmann::json(1));
    EXPECT_FALSE(view->visible);
    EXPECT_EQ(launches, 1);
    EXPECT_TRUE(view->shouldClose()); // closing afterwards does not quit
    EXPECT_EQ(terminations, 0);
}

TEST_F(ConsentControllerTest, DisagreeOrTheCloseBoxQuitsWithoutStoringARefusal) {
    view->disagreeTapped();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(view->shouldClose()); // the close that follows quits no second time
    EXPECT_EQ(terminations, 1);

    ConsentController closed(
        sim.prefs, sim.workspace, "https://www.morvane.test/privacy", [this] { ++terminations; },
        nullptr);
    EXPECT_TRUE(closed.windowShouldClose());
    EXPECT_EQ(terminations, 2);
    EXPECT_EQ(sim.prefs.get("consentVersion"), std::nullopt);
    EXPECT_EQ(launches, 0);
}

TEST(ConsentPrivacyPage, IsThePrivacyPathOnTheWebAddressWhateverItEndsWith) {
    for (const std::string base : {"https://www.morvane.test", "https://www.morvane.test/"})
        EXPECT_EQ(ConsentController::privacyPage(base), "https://www.morvane.test/privacy");
}

// A build without a web site has no policy page: no link title, so the window shows no link.
TEST(ConsentNoWebSite, ShowsNoPolicyLink) {
    sim::SimPlatform sim;
    auto owned = std::make_unique<RecordingView>();
    RecordingView* view = owned.get();
    ConsentController consent(
        sim.prefs, sim.workspace, ConsentController::privacyPage(""), [] {}, std::move(owned));
    consent.show();
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->link, "");
}

} // namespace
} // namespace morvane
