#include "app/AppDelegate.h"

#include "sim/SimFrontEnd.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace morvane;

namespace {

const std::string kConfigURL = "https://api.morvane.test/api/morvane-config";
const std::string kEventsURL = "https://api.morvane.test/api/t";
const std::string kShowSettings = "com.morvane.app.showSettings";

// One simulated machine and the program's front end as recording fakes. launch() is one start
// of the program; end() lets it go, so the next launch() is the next start on the same machine.
struct Scene {
    Scene() : platform(sim.platform()) {
        sim.prefs.set("consentVersion", 1);
        // The guard's background checks would move the virtual clock during a hold.
        sim.prefs.set("busyGuard", false);
        sim.prefs.set("unsavedWarn", false);
    }

    sim::SimPlatform sim;
    Platform platform;
    test::TempDir temp;
    RemoteConfig config{platform, "2.0"};
    Log log{platform, config.values(), temp.path()};
    sim::SimHudView hud;
    sim::SimActivationPort activation;
    sim::SimAppearance appearance;
    sim::SimStatusItemView statusItem;
    sim::SimMainMenuView mainMenu;
    sim::SimSettingsView settingsView;
    sim::SimConsentView* consent = nullptr; // owned by the running delegate
    int terminations = 0;
    std::unique_ptr<AppDelegate> app;

    AppDelegate& launch(const std::string& version = "2.0") {
        auto view = std::make_unique<sim::SimConsentView>();
        consent = view.get();
        app = std::make_unique<AppDelegate>(platform, config, log,
                                            FrontEnd{hud,
                                                     activation,
                                                     appearance,
                                                     statusItem,
                                                     mainMenu,
                                                     settingsView,
                                                     std::move(view),
                                                     {},
                                                     [this] { ++terminations; }},
                                            version);
        app->didFinishLaunching();
        sim.settle();
        return *app;
    }
    void end() {
        app.reset();
        consent = nullptr;
        settingsView.visible = false;
        statusItem.present = false;
    }

    std::int64_t all(const std::string& name) const {
        return looseInteger(sim.prefs.get("all." + name));
    }
    std::vector<std::string> logLines() {
        log.drain();
        if (!std::filesystem::exists(log.logFile()))
            return {};
        return test::messagesOf(test::TempDir::read(log.logFile()));
    }
    // The telemetry events posted so far, by name, in order.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& request : sim.http.requestsTo(kEventsURL))
            names.push_back(nlohmann::json::parse(request.body).value("event", ""));
        return names;
    }
    std::size_t count(const std::vector<std::string>& list, const std::string& item) const {
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), item));
    }
    // Whether the HUD came up with the text since the history was last cleared (a message
    // still fading out from before does not count).
    bool hudShowed(const std::string& text) const {
        return std::any_of(hud.history.begin(), hud.history.end(), [&](const HudState& s) {
            return s.bringToFront && s.label.text == text;
        });
    }
    void serveConfig(const std::string& document) {
        sim.http.respond("GET", kConfigURL, 200, document);
    }
};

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

// --- The poll ---------------------------------------------------------------------------------

struct PollCase {
    const char* name;
    bool trusted;
    bool tapFails;
    bool settingsOpen;
    bool steady;
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class PollIntervalTest : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollIntervalTest, OnlyProtectionWithoutSettingsInFrontPollsSlowly) {
    const PollCase& c = GetParam();
    Scene s;
    s.sim.ax.setTrusted(c.trusted);
    s.sim.keyboard.failTapCreation(c.tapFails);
    AppDelegate& app = s.launch();
    if (!c.settingsOpen)
        s.settingsView.close();
    // The poll after the launch's one sees the window as it now is.
    s.sim.advance(s.config.values().permissionPollSec);

    const Tunables& t = s.config.values();
    ASSERT_TRUE(s.sim.main.isPending(app.pollTimer()));
    EXPECT_DOUBLE_EQ(s.sim.main.dueIn(app.pollTimer()),
                     c.steady ? t.pollSteadySec : t.permissionPollSec);
    EXPECT_DOUBLE_EQ(s.sim.main.toleranceOf(app.pollTimer()), c.steady ? t.pollSteadySec / 3 : 0.1);
    EXPECT_EQ(s.sim.main.intervalOf(app.pollTimer()), 0.0); // one-shot, re-armed by each tick
}

INSTANTIATE_TEST_SUITE_P(Polls, PollIntervalTest,
                         ::testing::Values(PollCase{"protecting", true, false, false, true},
                                           PollCase{"settings_open", true, false, true, false},
                                           PollCase{"not_trusted", false, false, false, false},
                                           PollCase{"trusted_without_tap", true, true, false,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Pending { hold, secondPress };

class TrustRevokedTest : public ::testing::TestWithParam<Pending> {};

TEST_P(TrustRevokedTest, RevokedTrustEndsThePressAndTheTapWithinOnePollAndGrantBringsItBack) {
    Scene s;
    s.sim.loginItems.setLoginLaunch(true); // no window: the slow, steady poll
    s.sim.prefs.set("holdSeconds", 7.0);
    s.sim.prefs.set("style", GetParam() == Pending::secondPress ? 1 : 0);
    s.config.mutableValues().pressTwiceWindowSec = 5;
    AppDelegate& app = s.launch();
    s.sim.workspace.app("com.apple.Safari").name("Safari").front();
    ASSERT_TRUE(s.sim.keyboard.press(sim::Key::q, Mod::command).swallowed());
    if (GetParam() == Pending::hold)
        ASSERT_TRUE(app.guardian().holding());
    else
        ASSERT_NE(app.guardian().state().pendingPID, 0);

    s.sim.ax.setTrusted(false);
    s.sim.advance(s.config.values().pollSteadySec);
    EXPECT_FALSE(app.guardian().holding());
    EXPECT_EQ(app.guardian().state().pendingPID, 0);
    EXPECT_EQ(app.guardian().state().pendingWork, 0u);
    EXPECT_FALSE(app.guardian().seesKeys());
    EXPECT_TRUE(s.sim.keyboard.tapInvalidated());
    if (GetParam() == Pending::hold) {
        EXPECT_FALSE(s.hud.onScreen());
    }
    EXPECT_EQ(s.all("axLost"), 1);
    EXPECT_EQ(s.statusItem.headerText, "Needs Accessibility permission");
    EXPECT_DOUBLE_EQ(s.sim.main.dueIn(app.pollTimer()), s.config.values().permissionPollSec);

    // Granted again: a new tap without a restart, at the next fast poll.
    s.sim.ax.setTrusted(true);
    s.sim.advance(s.config.values().permissionPollSec);
    EXPECT_TRUE(app.guardian().seesKeys());
    EXPECT_EQ(s.sim.keyboard.tapsCreated(), 2);
    EXPECT_EQ(s.all("axGranted"), 1);
    EXPECT_EQ(s.all("axLost"), 1);
    EXPECT_TRUE(s.sim.keyboard.press(sim::Key::q, Mod::command).swallowed());
    const auto lines = s.logLines();
    const auto lost = std::find(lines.begin(), lines.end(), "accessibility trusted=false");
    ASSERT_NE(lost, lines.end());
    EXPECT_NE(std::find(lost, lines.end(), "accessibility trusted=true"), lines.end());
}

INSTANTIATE_TEST_SUITE_P(Presses, TrustRevokedTest,
                         ::testing::Values(Pending::hold, Pending::secondPress),
                         [](const auto& info) {
                             return std::string(info.param == Pending::hold ? "hold"
                                                                            : "second_press");
                         });

// --- The ping chain -----------------------------------------------------------------------------

TEST(AppDelegateTest, PingIsReArmedAfterEveryFetchWithThePingMinutesThenInForce) {
    Scene s;
    s.sim.loginItems.setLoginLaunch(true); // steady poll: few ticks over the minutes below
    AppDelegate& app = s.launch();
    const Tunables& t = s.config.values();
    s.sim.advance(t.firstCheckDelaySec);
    ASSERT_EQ(s.all("update.auto"), 1);
    // The launch's fetch failed (no answer scripted): the default pingMinutes.
    ASSERT_NE(app.pingTimer(), 0u);
    EXPECT_DOUBLE_EQ(s.sim.main.dueIn(app.pingTimer()), 360 * 60.0 - t.firstCheckDelaySec);

    s.serveConfig(R"({"pingMinutes": 2})");
    app.pingTick();
    s.sim.settle();
    EXPECT_DOUBLE_EQ(s.sim.main.dueIn(app.pingTimer()), 120.0);
    EXPECT_EQ(s.all("update.auto"), 2);

    // The server goes away: the timer fires, the fetch fails, and the chain goes on.
    s.sim.http.clearScripts();
    const TimerId armed = app.pingTimer();
    s.sim.advance(120.0);
    EXPECT_NE(app.pingTimer(), armed);
    EXPECT_DOUBLE_EQ(s.sim.main.dueIn(app.pingTimer()), 120.0);
    s.sim.advance(120.0);
    EXPECT_EQ(s.count(s.events(), "ping"), 3u);
    EXPECT_EQ(s.sim.http.requestsTo(kConfigURL).size(), 4u);
    EXPECT_EQ(s.all("update.auto"), 4);
}

TEST(AppDelegateTest, AnAnnouncementIsShownOncePerIdEvenWithANewText) {
    Scene s;
    s.sim.loginItems.setLoginLaunch(true);
    s.serveConfig(R"({"pingMinutes": 1, "announceId": 5, "announceText": "Hello"})");
    s.launch();
    EXPECT_TRUE(s.hudShowed("Hello"));
    EXPECT_EQ(s.sim.prefs.get("lastAnnounceId"), PrefValue(5));

    struct Step {
        int id;
        const char* text;
        bool shown;
    };
    const Step steps[] = {{5, "Hello again", false}, // same id, changed text
                          {4, "Older", false},
                          {6, "New", true},
                          {6, "New", false}, // the next ping with the same document
                          {7, "", false}};   // an empty text is nothing to show
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.id) + " " + step.text);
        s.hud.history.clear();
        s.serveConfig(R"({"pingMinutes": 1, "announceId": )" + std::to_string(step.id) +
                      R"(, "announceText": ")" + step.text + R"("})");
        s.sim.advance(60.0);
        EXPECT_EQ(s.hudShowed(step.text), step.shown);
    }
    EXPECT_EQ(s.sim.prefs.get("lastAnnounceId"), PrefValue(6));
}

// --- Termination --------------------------------------------------------------------------------

TEST(AppDelegateTest, TerminationLogsAndWaitsForTheLastEventsOnce) {
    Scene s;
    s.config.mutableValues().telemetryWaitSec = 10; // the answers below end the waits long before
    AppDelegate& app = s.launch();
    s.sim.settle();
    const std::size_t sentBefore = s.sim.http.requests().size();

    // The server answers each request from another thread, after a pause, and notes what had
    // been sent by then and whether termination was still waiting.
    struct Answer {
        std::size_t sent;
        bool waiting;
    };
    std::vector<Answer> answers;
    std::atomic<bool> returned{false};
    std::thread server([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (answers.size() < 2 && !returned && std::chrono::steady_clock::now() < deadline) {
            if (s.sim.http.pendingCount() == 0) {
                std::this_thread::yield();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            answers.push_back({s.sim.http.requests().size(), !returned});
            s.sim.http.deliverNext();
        }
    });
    app.willTerminate();
    returned = true;
    server.join();

    // "quit" was answered before the upload was even sent, and both while termination waited.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].sent, sentBefore + 1);
    EXPECT_TRUE(answers[0].waiting);
    EXPECT_EQ(answers[1].sent, sentBefore + 2);
    EXPECT_TRUE(answers[1].waiting);
    const auto after = s.sim.http.requests();
    ASSERT_EQ(after.size(), sentBefore + 2);
    EXPECT_EQ(nlohmann::json::parse(after[sentBefore].body).value("event", ""), "quit");
    EXPECT_EQ(nlohmann::json::parse(after[sentBefore + 1].body).value("event", ""), "logs");
    const auto lines = s.logLines();
    EXPECT_EQ(s.count(lines, "terminate"), 1u);

    // A second call (the session ending after the loop did) sends and logs nothing more.
    app.willTerminate();
    EXPECT_EQ(s.sim.http.requests().size(), sentBefore + 2);
    EXPECT_EQ(s.count(s.logLines(), "terminate"), 1u);
}

} // namespace
