#include "app/DelegateScene.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace morvane;
using morvane::test::Scene;

namespace {

using test::kConfigURL;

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

TEST(AppDelegateTest, APauseThatEndsShowsAtTheNextPoll) {
    Scene s;
    s.sim.loginItems.setLoginLaunch(true); // the steady poll, every pollSteadySec
    AppDelegate& app = s.launch();
    const double every = s.config.values().pollSteadySec;
    s.sim.prefs.set("pauseUntil", s.sim.clock.now() + every * 1.5);
    app.statusMenu().refreshStatusItem();
    ASSERT_EQ(s.statusItem.symbol, StatusSymbol::paused);

    // The pause is over halfway between two polls; the picture changes with the second.
    s.sim.advance(every * 1.6);
    EXPECT_EQ(s.statusItem.symbol, StatusSymbol::paused);
    s.sim.advance(every * 0.5);
    EXPECT_EQ(s.statusItem.symbol, StatusSymbol::enabled);
}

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
