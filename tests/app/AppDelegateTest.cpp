#include "app/DelegateScene.h"

#include <gtest/gtest.h>

using namespace morvane;
using morvane::test::Scene;

namespace {

using test::kConfigURL;
using test::kShowSettings;

// --- The consent gate ---------------------------------------------------------------------

enum class ConsentAnswer { none, agree, disagree, closeBox };

struct GateCase {
    const char* name;
    bool consented;
    ConsentAnswer answer;
    int consentShows;
    bool launched;
    int terminations;
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsentGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(ConsentGateTest, NothingStartsBeforeAgreeAndARefusalQuits) {
    const GateCase& c = GetParam();
    Scene s;
    if (!c.consented)
        s.sim.prefs.remove("consentVersion");
    AppDelegate& app = s.launch();

    ASSERT_NE(s.consent, nullptr);
    switch (c.answer) {
    case ConsentAnswer::none:
        break;
    case ConsentAnswer::agree:
        s.consent->agreeTapped();
        break;
    case ConsentAnswer::disagree:
        s.consent->disagreeTapped();
        break;
    case ConsentAnswer::closeBox:
        EXPECT_TRUE(s.consent->shouldClose());
        break;
    }
    s.sim.settle();

    EXPECT_EQ(s.consent->shows, c.consentShows);
    if (c.consentShows > 0) {
        // The question comes to the front over whatever the user is doing.
        EXPECT_TRUE(s.activation.regular);
        EXPECT_TRUE(s.activation.active);
    }
    EXPECT_EQ(s.terminations, c.terminations);
    EXPECT_EQ(app.settings() != nullptr, c.launched);
    EXPECT_EQ(s.all("launches"), c.launched ? 1 : 0);
    EXPECT_EQ(s.statusItem.present, c.launched);
    EXPECT_EQ(s.settingsView.visible, c.launched);
    EXPECT_EQ(app.pollTimer() != 0, c.launched);
    EXPECT_EQ(s.sim.keyboard.hasTap(), c.launched);
    EXPECT_EQ(s.sim.http.requestsTo(kConfigURL).size(), c.launched ? 1u : 0u);
    if (!c.launched) {
        // Nothing reaches the network and no timer runs while the question is open.
        EXPECT_TRUE(s.sim.http.requests().empty());
        EXPECT_EQ(s.sim.main.pendingCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gate, ConsentGateTest,
    ::testing::Values(GateCase{"already consented", true, ConsentAnswer::none, 0, true, 0},
                      GateCase{"question open", false, ConsentAnswer::none, 1, false, 0},
                      GateCase{"agree", false, ConsentAnswer::agree, 1, true, 0},
                      GateCase{"disagree", false, ConsentAnswer::disagree, 1, false, 1},
                      GateCase{"close box", false, ConsentAnswer::closeBox, 1, false, 1}),
    [](const auto& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(AppDelegateTest, ReopenOrSecondCopyWhileConsentIsOpenShowsTheQuestionAgain) {
    Scene s;
    s.sim.prefs.remove("consentVersion");
    AppDelegate& app = s.launch();
    ASSERT_EQ(s.consent->shows, 1);

    app.handleReopen();
    EXPECT_EQ(s.consent->shows, 2);
    s.sim.notifications.post(kShowSettings);
    s.sim.settle();
    EXPECT_EQ(s.consent->shows, 3);
    EXPECT_EQ(app.settings(), nullptr);

    // Agreeing later starts everything once, and a second copy then opens Settings.
    s.consent->agreeTapped();
    s.settingsView.close();
    s.sim.notifications.post(kShowSettings);
    s.sim.settle();
    EXPECT_TRUE(s.settingsView.visible);
    EXPECT_EQ(s.all("open.settings"), 2);
    EXPECT_EQ(s.sim.notifications.observerCount(kShowSettings), 1u);
}

// --- Login launch and accessibility ---------------------------------------------------------

struct LoginCase {
    const char* name;
    bool loginLaunch;
    bool trusted;
    bool window;
    bool prompt;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginLaunchTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(LoginLaunchTest, OnlyALoginLaunchThatCanProtectStaysWithoutWindow) {
    const LoginCase& c = GetParam();
    Scene s;
    s.sim.loginItems.setLoginLaunch(c.loginLaunch);
    s.sim.ax.setTrusted(c.trusted);
    AppDelegate& app = s.launch();

    EXPECT_EQ(s.settingsView.visible, c.window);
    EXPECT_EQ(s.all("open.settings"), c.window ? 1 : 0);
    EXPECT_EQ(s.sim.ax.requestTrustCount(), c.prompt ? 1 : 0);
    EXPECT_EQ(app.guardian().seesKeys(), c.trusted);
    EXPECT_EQ(app.loginLaunch(), c.loginLaunch);
    EXPECT_EQ(app.telemetry().launch.loginLaunch, c.loginLaunch);
    // Everything else starts either way.
    EXPECT_TRUE(s.statusItem.present);
    EXPECT_EQ(s.all("launches"), 1);
    // The header says what the guard does from the start, and the polls that follow (which see
    // no change) leave it so.
    const std::string header =
        c.trusted ? "Active, hold \u2318Q 2s" : "Needs Accessibility permission";
    EXPECT_EQ(s.statusItem.headerText, header);
    s.sim.advance(10);
    EXPECT_EQ(s.statusItem.headerText, header);
}

INSTANTIATE_TEST_SUITE_P(Launches, LoginLaunchTest,
                         ::testing::Values(LoginCase{"login_trusted", true, true, false, false},
                                           LoginCase{"login_untrusted", true, false, true, true},
                                           LoginCase{"user_trusted", false, true, true, false},
                                           LoginCase{"user_untrusted", false, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The launch sequence wires every service once -------------------------------------------

TEST(AppDelegateTest, LaunchSequenceStartsEachServiceOnce) {
    Scene s;
    AppDelegate& app = s.launch();

    EXPECT_EQ(s.count(s.events(), "launch"), 1u);
    EXPECT_EQ(s.sim.http.requestsTo(kConfigURL).size(), 1u);
    EXPECT_EQ(s.appearance.applied, std::vector<AppearanceChoice>{AppearanceChoice::light});
    EXPECT_EQ(s.mainMenu.installs, 1);
    EXPECT_EQ(s.sim.notifications.observerCount(kShowSettings), 1u);
    EXPECT_NE(app.pingTimer(), 0u);
    EXPECT_EQ(s.all("update.auto"), 0);

    // The first automatic update check waits firstCheckDelaySec.
    s.sim.advance(s.config.values().firstCheckDelaySec);
    EXPECT_EQ(s.all("update.auto"), 1);

    // Once run, the sequence does nothing again.
    app.launchSequence();
    s.sim.settle();
    EXPECT_EQ(s.all("launches"), 1);
    EXPECT_EQ(s.mainMenu.installs, 1);
    EXPECT_EQ(s.sim.http.requestsTo(kConfigURL).size(), 1u);

    // A second copy of the program opens Settings; so does the main menu's "Settings…".
    s.settingsView.close();
    s.sim.notifications.post(kShowSettings);
    s.sim.settle();
    EXPECT_TRUE(s.settingsView.visible);
    EXPECT_EQ(s.all("open.settings"), 2);
    ASSERT_TRUE(s.mainMenu.chosen);
    for (const MenuItem& menu : s.mainMenu.menus)
        for (const MenuItem& item : menu.submenu)
            if (item.command == MenuCommand::openSettings)
                s.mainMenu.chosen(item);
    EXPECT_EQ(s.all("open.settings"), 3);

    // A blocked quit puts today's count on the tray item.
    s.sim.workspace.app("com.apple.Safari").name("Safari").front();
    EXPECT_TRUE(s.sim.keyboard.press(sim::Key::q, Mod::command).swallowed());
    s.sim.advance(0.3);
    s.sim.keyboard.release(sim::Key::q, Mod::command);
    s.sim.settle();
    EXPECT_EQ(s.all("saved"), 1);
    EXPECT_EQ(s.statusItem.counterTitle, " 1");

    // Run time is counted in whole seconds each runSecondsBumpEverySec.
    const double every = s.config.values().runSecondsBumpEverySec;
    s.sim.advance(every + 1);
    EXPECT_GE(s.all("runSeconds"), static_cast<std::int64_t>(every));
    EXPECT_LE(s.all("runSeconds"), static_cast<std::int64_t>(every) + 1);
}

TEST(AppDelegateTest, LoginItemIsRegisteredOnceAndRetriedAfterAFailure) {
    Scene s;
    s.sim.loginItems.setRegisterError("not allowed");
    s.launch();
    EXPECT_EQ(s.sim.loginItems.registerCalls(), 1);
    EXPECT_FALSE(s.sim.prefs.contains("loginDefaultDone"));
    s.end();

    s.sim.loginItems.setRegisterError(std::nullopt);
    s.launch();
    EXPECT_EQ(s.sim.loginItems.registerCalls(), 2);
    EXPECT_EQ(s.sim.prefs.get("loginDefaultDone"), PrefValue(true));
    s.end();

    // The user may have switched it off since: it is not forced back on.
    s.launch();
    EXPECT_EQ(s.sim.loginItems.registerCalls(), 2);
}

// --- Version banner and active days -----------------------------------------------------------

struct VersionCase {
    const char* name;
    std::optional<std::string> stored;
    bool bannerPaused;
    bool banner;
    std::int64_t updated;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionBannerTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionBannerTest, AVersionChangeIsAnnouncedAndCountedOnce) {
    const VersionCase& c = GetParam();
    Scene s;
    if (c.stored)
        s.sim.prefs.set("lastVersion", *c.stored);
    s.config.mutableValues().updatedBannerPaused = c.bannerPaused;
    AppDelegate& app = s.launch("2.0");

    EXPECT_EQ(s.hudShowed("Morvane updated to 2.0"), c.banner);
    EXPECT_EQ(s.all("updated"), c.updated);
    EXPECT_EQ(app.telemetry().launch.updatedFrom, c.updated ? *c.stored : "");
    EXPECT_EQ(s.sim.prefs.get("lastVersion"), PrefValue("2.0"));

    // The next start of the same version says and counts nothing.
    s.end();
    s.hud.history.clear();
    AppDelegate& again = s.launch("2.0");
    EXPECT_FALSE(s.hudShowed("Morvane updated to 2.0"));
    EXPECT_EQ(s.all("updated"), c.updated);
    EXPECT_EQ(again.telemetry().launch.updatedFrom, "");
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionBannerTest,
    ::testing::Values(VersionCase{"first_launch", std::nullopt, false, false, 0},
                      VersionCase{"same_version", "2.0", false, false, 0},
                      VersionCase{"updated", "1.9", false, true, 1},
                      VersionCase{"updated_banner_paused", "1.9", true, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppDelegateTest, ActiveDaysCountOncePerLocalDay) {
    Scene s;
    s.launch();
    EXPECT_EQ(s.all("activeDays"), 1);
    EXPECT_EQ(s.sim.prefs.get("lastActiveDay"), PrefValue("20250305"));
    s.end();

    s.sim.clock.advance(3 * 3600); // 16:00 in Berlin, the same day
    s.launch();
    EXPECT_EQ(s.all("activeDays"), 1);
    EXPECT_EQ(s.all("launches"), 2);
    s.end();

    s.sim.clock.advance(9 * 3600); // 01:00 the next morning in Berlin, still the 5th in UTC
    s.launch();
    EXPECT_EQ(s.all("activeDays"), 2);
    EXPECT_EQ(s.sim.prefs.get("lastActiveDay"), PrefValue("20250306"));
}

// --- Reopen requests --------------------------------------------------------------------------

enum class ReopenSetup { plain, echoOfForcedActivation, afterIgnoreSpan, alertUp };

struct ReopenCase {
    const char* name;
    ReopenSetup setup;
    bool opens;
};

void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

class ReopenTest : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(ReopenTest, ReopenOpensSettingsUnlessItIsAnEchoOrAnAlertIsUp) {
    const ReopenCase& c = GetParam();
    Scene s;
    AppDelegate& app = s.launch();
    s.settingsView.close();
    if (c.setup == ReopenSetup::echoOfForcedActivation || c.setup == ReopenSetup::afterIgnoreSpan) {
        // The window manager refuses plain activation, so showing Settings forces it.
        s.activation.active = false;
        s.activation.refuseActivation = true;
        app.openSettings();
        ASSERT_EQ(s.activation.forcedActivations, 1);
        s.settingsView.close();
    }
    if (c.setup == ReopenSetup::afterIgnoreSpan)
        s.sim.advance(s.config.values().reopenIgnoreSec + 0.1);
    if (c.setup == ReopenSetup::alertUp)
        s.activation.modal = true;

    const std::int64_t before = s.all("open.settings");
    app.handleReopen();
    EXPECT_EQ(s.settingsView.visible, c.opens);
    EXPECT_EQ(s.all("open.settings"), before + (c.opens ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Reopens, ReopenTest,
                         ::testing::Values(ReopenCase{"plain", ReopenSetup::plain, true},
                                           ReopenCase{"echo_of_forced_activation",
                                                      ReopenSetup::echoOfForcedActivation, false},
                                           ReopenCase{"after_the_ignore_span",
                                                      ReopenSetup::afterIgnoreSpan, true},
                                           ReopenCase{"alert_up", ReopenSetup::alertUp, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
