#include "hud/HUD.h"
#include "platform/linux/CurlHttpClient.h"
#include "sim/SimHudView.h"
#include "sim/SimPlatform.h"
#include "sim/SimReleaseSteps.h"
#include "sim/SimWindowActivation.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "update/Updater.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace morvane;
using namespace std::chrono_literals;

namespace {

const std::string kUnreadable = "The update information could not be read.";
const std::string kFeedPath = "/dl/morvane/latest.json";
const std::string kImage = "https://dl.morvane.test/Morvane-1.10.dmg";

std::string feed(const std::string& version, const std::string& url = kImage,
                 const std::string& extra = "") {
    return R"({"version": ")" + version + R"(", "url": ")" + url + R"(", "sha256": "ABCDEF0123")" +
           extra + "}";
}

// The updater and everything it talks to, on the simulated machine. `http` replaces the
// simulated client (the loopback tests pass the real one) and `serverBase` the build setting.
struct Scene {
    explicit Scene(std::string appVersion = "1.9", HttpClient* http = nullptr,
                   std::optional<std::string> serverBase = std::nullopt)
        : platform(makePlatform(http, std::move(serverBase))) {
        updater = std::make_unique<Updater>(platform, tunables, stats, log, windows, hud,
                                            std::move(appVersion),
                                            Updater::Steps::make<sim::MacReleaseSteps>(platform),
                                            Updater::Hooks{}, tmp / "updates");
    }

    Platform makePlatform(HttpClient* http, std::optional<std::string> serverBase) {
        Endpoints endpoints = sim.endpoints;
        if (serverBase)
            endpoints.serverBase = *serverBase;
        return sim.platformWith({.http = http, .endpoints = endpoints});
    }

    // The all-time count (the reminder tests move the wall clock across days).
    std::int64_t count(const std::string& name) {
        return looseInteger(sim.prefs.get("all." + name));
    }

    std::string logText() {
        log.drain();
        return std::filesystem::exists(log.logFile()) ? test::TempDir::read(log.logFile()) : "";
    }

    std::string feedURL() const { return platform.endpoints.serverBase + kFeedPath; }

    // Whether the HUD shows the reminder now.
    bool reminderShown() const {
        return hud.state().onScreen && hud.state().alpha == 1.0 &&
               hud.state().label.text == tunables.updateNudgeText &&
               hud.state().icon.icon == Icon::own();
    }

    sim::SimPlatform sim;
    test::TempDir tmp;
    Platform platform;
    Tunables tunables;
    Stats stats{platform, tunables};
    Log log{platform, tunables, tmp.path()};
    sim::SimHudView hudView;
    HUD hud{sim.main, tunables, hudView};
    sim::SimWindowActivation windows;
    std::unique_ptr<Updater> updater;
};

Alert failureAlert(const std::string& text) {
    return {"Couldn't check for updates", text, {"OK"}};
}

void expectAlerts(const std::vector<Alert>& got, const std::vector<Alert>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].message, want[i].message);
        EXPECT_EQ(got[i].informativeText, want[i].informativeText);
        EXPECT_EQ(got[i].buttons, want[i].buttons);
    }
}

// A feed on a real loopback server, fetched by the real HTTP client.
class LoopbackFeed : public ::testing::Test {
protected:
    void TearDown() override {
        openGate();
        http_.reset(); // runs what the client still had to run while the sim still exists
        scene_.reset();
        server_.stop();
    }

    // Serves `status` and `body` at the feed path; `gated` holds answers until openGate().
    void serve(int status, std::string body, bool gated = false) {
        server_.http().Get(kFeedPath, [this, status, body, gated](const httplib::Request& req,
                                                                  httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++hits_;
            userAgent_ = req.get_header_value("User-Agent");
            cacheControl_ = req.get_header_value("Cache-Control");
            hitCv_.notify_all();
            if (gated)
                gateCv_.wait_for(lock, 10s, [this] { return gateOpen_; });
            res.status = status;
            res.set_content(body, "application/json");
        });
        ASSERT_TRUE(server_.start());
    }

    Scene& scene(std::string appVersion = "1.9", std::optional<std::string> base = std::nullopt) {
        scene_ = std::make_unique<Scene>(std::move(appVersion), http_.get(),
                                         base ? *base : server_.base());
        return *scene_;
    }

    // Runs the sim main queue until the check's result was handled.
    ::testing::AssertionResult pumpUntilHandled() {
        return test::waitUntil(
            "the check was handled", [this] { return !scene_->updater->updateCheckInFlight; },
            test::running(scene_->sim.main));
    }

    void openGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        gateCv_.notify_all();
    }

    int hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }

    test::LoopbackServer server_;
    std::unique_ptr<CurlHttpClient> http_ = std::make_unique<CurlHttpClient>();
    std::unique_ptr<Scene> scene_;

    std::mutex mutex_;
    std::condition_variable gateCv_, hitCv_;
    bool gateOpen_ = false;
    int hits_ = 0;
    std::string userAgent_, cacheControl_;
};

struct Rejection {
    const char* name;
    int status;
    std::string body;
};

void PrintTo(const Rejection& c, std::ostream* os) {
    *os << c.name;
}

class FeedRejection : public LoopbackFeed, public ::testing::WithParamInterface<Rejection> {};

} // namespace

TEST_P(FeedRejection, FailsTheManualCheckWithTheUnreadableText) {
    serve(GetParam().status, GetParam().body);
    Scene& s = scene();
    s.updater->checkUpdates();
    EXPECT_TRUE(s.updater->updateCheckInFlight);
    ASSERT_TRUE(pumpUntilHandled());

    EXPECT_EQ(hits(), 1);
    EXPECT_EQ(s.count("update.manual"), 1);
    EXPECT_EQ(s.count("update.checkFailed"), 1);
    expectAlerts(s.windows.alerts, {failureAlert(kUnreadable)});
    EXPECT_NE(s.logText().find(" update check failed: " + kUnreadable + "\n"), std::string::npos);
    EXPECT_FALSE(s.updater->pendingRelease);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FeedRejection,
    ::testing::Values(
        Rejection{"plainHttpUrl", 200, feed("2.0", "http://dl.morvane.test/M.dmg")},
        Rejection{"schemeInCapitals", 200, feed("2.0", "HTTPS://dl.morvane.test/M.dmg")},
        Rejection{"relativeUrl", 200, feed("2.0", "/dl/M.dmg")},
        Rejection{"urlWithoutHost", 200, feed("2.0", "https:///M.dmg")},
        Rejection{"urlWithSpace", 200, feed("2.0", "https://dl.morvane.test/M 2.dmg")},
        Rejection{"numericVersion", 200,
                  R"({"version": 2.0, "url": "https://dl.morvane.test/M.dmg", "sha256": "ab"})"},
        Rejection{"missingChecksum", 200,
                  R"({"version": "2.0", "url": "https://dl.morvane.test/M.dmg"})"},
        Rejection{"notModified", 304, ""}, Rejection{"serverError", 500, feed("2.0")},
        Rejection{"emptyBody", 200, ""}, Rejection{"notJson", 200, "<html>busy</html>"},
        Rejection{"topLevelArray", 200, "[" + feed("2.0") + "]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopbackFeed, SendsTheUserAgentToTheFeedPathAndComparesVersions) {
    serve(200, feed("1.2.0"));
    // One trailing slash of the server base is dropped, so the path is not "//dl/...".
    Scene& s = scene("1.2", server_.base() + "/");
    s.updater->checkUpdates();
    ASSERT_TRUE(pumpUntilHandled());
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(hits_, 1);
        EXPECT_EQ(userAgent_, "Morvane/1.2");
        EXPECT_EQ(cacheControl_, "no-cache");
    }
    // 1.2.0 against 1.2: the same version.
    expectAlerts(s.windows.alerts,
                 {{"Morvane is up to date", "You have the latest version (1.2).", {"OK"}}});
    EXPECT_EQ(s.count("update.checkFailed"), 0);
    EXPECT_EQ(s.count("update.offered"), 0);
}

TEST_F(LoopbackFeed, OffersANewerReleaseWithItsNotes) {
    serve(200, feed("1.10", kImage, R"(, "notes": "Faster.\nSafer.")"));
    Scene& s = scene("1.9");
    s.windows.answers = {kAlertSecondButton};
    s.updater->checkUpdates();
    ASSERT_TRUE(pumpUntilHandled());

    expectAlerts(s.windows.alerts, {{"Morvane 1.10 is available",
                                     "You have 1.9.\n\nFaster.\nSafer.",
                                     {"Install and Restart", "Later"}}});
    EXPECT_EQ(s.count("update.offered"), 1);
    EXPECT_EQ(s.count("update.later"), 1);
    EXPECT_NE(s.logText().find(" update available 1.10\n"), std::string::npos);
    // A manual find is not remembered for reminders.
    EXPECT_FALSE(s.updater->pendingRelease);
    EXPECT_FALSE(s.updater->installInProgress);
}

TEST_F(LoopbackFeed, TransportFailuresGiveTheirOwnText) {
    serve(200, feed("2.0"));
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
    for (const std::string& base : {closed, std::string()}) {
        SCOPED_TRACE(base.empty() ? "no server configured" : "closed port");
        Scene& s = scene("1.9", base);
        s.updater->checkUpdates();
        ASSERT_TRUE(pumpUntilHandled());
        EXPECT_EQ(s.count("update.checkFailed"), 1);
        ASSERT_EQ(s.windows.alerts.size(), 1u);
        const std::string text = s.windows.alerts[0].informativeText;
        if (base.empty()) {
            EXPECT_EQ(text, "No update server is configured.");
        }
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, kUnreadable);
        expectAlerts(s.windows.alerts, {failureAlert(text)});
        EXPECT_NE(s.logText().find(" update check failed: " + text + "\n"), std::string::npos);
    }
    EXPECT_EQ(hits(), 0);
}

TEST_F(LoopbackFeed, ManualCheckDuringAnAutomaticOneIsDropped) {
    serve(200, feed("1.10", kImage, R"(, "notes": 5, "channel": "stable")"), true);
    Scene& s = scene("1.9");
    s.updater->autoUpdateCheck();
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(hitCv_.wait_for(lock, 10s, [this] { return hits_ == 1; }));
    }
    s.updater->checkUpdates();
    EXPECT_EQ(s.count("update.manual"), 0);
    EXPECT_TRUE(s.updater->updateCheckInFlight);

    openGate();
    ASSERT_TRUE(pumpUntilHandled());
    EXPECT_EQ(hits(), 1);
    EXPECT_EQ(s.count("update.auto"), 1);
    // Handled as the automatic check it was: remembered and prefetched, nothing shown.
    EXPECT_TRUE(s.windows.alerts.empty());
    EXPECT_EQ(s.updater->pendingRelease, (Updater::Release{"1.10", kImage, "abcdef0123", ""}));
    EXPECT_TRUE(s.updater->prefetchInFlight);
    EXPECT_EQ(s.count("update.offered"), 0);
}

TEST(UpdaterFeedTest, VersionComparison) {
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2.0", false},
        {"1.2.1", "1.2", true},
        {"1..2", "1.2", false},
        {"1..3", "1.2", true},
        {".1.", "1", false},
        {"2.0b", "2.0", false},
        {"2.5b", "2.0", false}, // not read as its leading digits
        {"2.0", "2.0rc1", false},
        {"+1", "1", false},
        {"1", "+1", false},
        {"+2", "1", true},
        {"-1", "0", false},
        {"0", "-1", true},
        {"1.+-1", "1.-1", true}, // two signs: 0
        {"9223372036854775807", "9223372036854775806", true},
        {"9223372036854775808", "0", false}, // beyond 64 bits: 0
        {"1.99999999999999999999", "1.1", false},
        {"0", "-9223372036854775808", true},
        {"", "0", false},
        {"1", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdaterFeedTest, ParseKeepsTheFeedValues) {
    HttpResponse r;
    r.status = 200;
    r.body = R"({"version": "3.1", "url": "https://user@dl.morvane.test:8443/a%20b.dmg?x=1#f",
                 "sha256": "FFEE", "notes": "New", "size": 12})";
    std::string error = "stale";
    const auto release = Updater::parseFeed(r, error);
    ASSERT_TRUE(release);
    EXPECT_EQ(*release,
              (Updater::Release{"3.1", "https://user@dl.morvane.test:8443/a%20b.dmg?x=1#f", "ffee",
                                "New"}));
    r.error = "timed out";
    EXPECT_FALSE(Updater::parseFeed(r, error));
    EXPECT_EQ(error, kUnreadable);
}

TEST(UpdaterFeedTest, RequestAndWhenChecksRun) {
    Scene s;
    s.tunables.networkTimeoutSec = 7;
    s.sim.http.respond("GET", s.feedURL(), 200, feed("1.5"));

    s.updater->autoUpdateCheck();
    auto request = s.sim.http.lastRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->url, "https://api.morvane.test/dl/morvane/latest.json");
    EXPECT_TRUE(request->ignoreCache);
    EXPECT_EQ(request->timeoutSeconds, 7);
    // A second automatic check waits for the first.
    s.updater->autoUpdateCheck();
    EXPECT_EQ(s.sim.http.requests().size(), 1u);
    s.sim.settle();
    EXPECT_FALSE(s.updater->updateCheckInFlight);
    EXPECT_EQ(s.count("update.auto"), 1);

    // Automatic checks stop for the setting and the pause; manual ones still run.
    Preferences prefs(s.sim.prefs);
    prefs.setAutoUpdate(false);
    s.updater->autoUpdateCheck();
    prefs.setAutoUpdate(true);
    s.tunables.updateChecksPaused = true;
    s.updater->autoUpdateCheck();
    EXPECT_EQ(s.sim.http.requests().size(), 1u);
    EXPECT_EQ(s.count("update.auto"), 1);
    s.updater->checkUpdates();
    EXPECT_EQ(s.sim.http.requests().size(), 2u);
    EXPECT_EQ(s.count("update.manual"), 1);
}

// The feed is read only up to 1 MiB: the client stops a longer body as it arrives, and the check
// fails like any transfer that broke off.
TEST(UpdaterFeedTest, AFeedOverOneMebibyteFailsTheCheck) {
    constexpr std::size_t kMiB = 1048576;
    const std::string unpadded = feed("1.10", kImage, R"(, "notes": "")");
    for (const std::size_t size : {kMiB, kMiB + 1}) {
        SCOPED_TRACE(size);
        Scene s;
        const std::string body = feed(
            "1.10", kImage, R"(, "notes": ")" + std::string(size - unpadded.size(), 'n') + "\"");
        ASSERT_EQ(body.size(), size);
        s.sim.http.respond("GET", s.feedURL(), 200, body);
        s.windows.answers = {kAlertSecondButton};
        s.updater->checkUpdates();
        s.sim.settle();
        ASSERT_EQ(s.windows.alerts.size(), 1u);
        if (size == kMiB) {
            EXPECT_EQ(s.windows.alerts[0].message, "Morvane 1.10 is available");
            continue;
        }
        EXPECT_EQ(s.windows.alerts[0].message, "Couldn't check for updates");
        EXPECT_EQ(s.windows.alerts[0].informativeText, "The body exceeded its size limit.");
        EXPECT_EQ(s.count("update.checkFailed"), 1);
        EXPECT_EQ(s.count("update.offered"), 0);
        EXPECT_FALSE(s.updater->updateCheckInFlight);
    }
}

// The feed decides what gets installed, so it is fetched over https only; plain http is allowed
// for this machine's own loopback addresses, where tests serve it.
TEST(UpdaterFeedTest, TheFeedIsFetchedOverHttpsOrFromLoopbackOnly) {
    const struct {
        const char* base;
        bool fetched;
    } cases[] = {
        {"https://api.morvane.test", true},
        {"HTTPS://api.morvane.test/", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.1.2.3", true},
        {"http://localhost:9", true},
        {"http://LocalHost", true},
        {"http://[::1]:8443/", true},
        {"http://api.morvane.test", false},
        {"http://127.0.0.1.morvane.test", false},
        {"http://localhost.morvane.test", false},
        {"http://127.0.0.1@morvane.test", false},
        {"http://morvane.test#@127.0.0.1", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.256", false},
        {"http://0x7f.0.0.1", false},
        {"http://2130706433", false},
        {"http://[::ffff:127.0.0.1]", false},
        {"ftp://127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Scene s("1.9", nullptr, std::string(c.base));
        s.updater->checkUpdates();
        s.sim.settle();
        EXPECT_EQ(s.sim.http.requests().size(), c.fetched ? 1u : 0u);
        EXPECT_FALSE(s.updater->updateCheckInFlight);
        if (c.fetched)
            continue;
        expectAlerts(s.windows.alerts,
                     {failureAlert("The update server's address does not use https.")});
        EXPECT_EQ(s.count("update.checkFailed"), 1);
    }
}

TEST(UpdaterFeedTest, AServerAddressEndingInSlashesStillFetchesTheFeed) {
    for (const std::string base : {"https://api.morvane.test/", "https://api.morvane.test//"}) {
        Scene s("1.9", nullptr, base);
        s.updater->checkUpdates();
        const auto request = s.sim.http.lastRequest();
        ASSERT_TRUE(request) << base;
        EXPECT_EQ(request->url, "https://api.morvane.test/dl/morvane/latest.json");
    }
}

TEST(UpdaterFeedTest, AutomaticFindAlreadyStagedSchedulesNoDownload) {
    Scene s;
    s.sim.http.respond("GET", s.feedURL(), 200, feed("1.10"));
    const Updater::Release old{"1.10", kImage, "abcdef0123", ""};
    s.updater->staged = Updater::Staged{old, s.tmp / "work", s.tmp / "work/stage/Morvane.app"};

    s.updater->autoUpdateCheck();
    s.sim.settle();
    EXPECT_EQ(s.updater->pendingRelease, old);
    EXPECT_FALSE(s.updater->prefetchInFlight);
    s.sim.advance(s.tunables.updatePrefetchDelaySec + 60);
    EXPECT_EQ(s.sim.http.requests().size(), 1u); // the feed only
    EXPECT_TRUE(s.windows.alerts.empty());

    // An automatic check that finds nothing newer changes nothing.
    s.sim.http.respond("GET", s.feedURL(), 200, feed("1.9"));
    s.updater->autoUpdateCheck();
    s.sim.settle();
    EXPECT_EQ(s.updater->pendingRelease, old);
    EXPECT_TRUE(s.windows.alerts.empty());
    EXPECT_EQ(s.count("update.checkFailed"), 0);
}

// The offer's first button installs only where the system can check an update's signatures;
// elsewhere it could never succeed, so it opens the release page and says why.
TEST(UpdaterFeedTest, TheOfferInstallsOnlyWhereSignaturesCanBeChecked) {
    const std::string page = "https://www.morvane.test/morvane";
    const std::string why = " This system cannot check an update's signature, so Morvane does not "
                            "install it itself: the release page opens for you to get it there.";
    for (const bool verifiable : {true, false}) {
        for (const int answer : {kAlertFirstButton, kAlertSecondButton}) {
            SCOPED_TRACE(std::string(verifiable ? "verifiable" : "not verifiable") +
                         (answer == kAlertFirstButton ? ", first button" : ", Later"));
            Scene s;
            s.sim.bundle.setCanVerifySignatures(verifiable);
            s.sim.http.respond("GET", s.feedURL(), 200, feed("1.10", kImage, R"(, "notes": "N")"));
            s.windows.answers = {answer};
            s.updater->checkUpdates();
            // The feed's answer only: a download it starts stays in flight.
            s.sim.http.deliverNext();
            s.sim.main.runUntilIdle();

            ASSERT_EQ(s.windows.alerts.size(), 1u);
            const Alert& offer = s.windows.alerts[0];
            EXPECT_EQ(offer.message, "Morvane 1.10 is available");
            EXPECT_EQ(offer.informativeText, "You have 1.9." + (verifiable ? "" : why) + "\n\nN");
            EXPECT_EQ(offer.buttons,
                      (std::vector<std::string>{
                          verifiable ? "Install and Restart" : "Open Release Page", "Later"}));
            EXPECT_EQ(s.count("update.offered"), 1);
            const bool first = answer == kAlertFirstButton;
            EXPECT_EQ(s.count("update.later"), first ? 0 : 1);
            EXPECT_EQ(s.count("update.accepted"), first && verifiable ? 1 : 0);
            EXPECT_EQ(s.updater->installInProgress, first && verifiable);
            EXPECT_EQ(s.sim.http.requestsTo(kImage).size(), first && verifiable ? 1u : 0u);
            EXPECT_EQ(s.sim.workspace.openedURLs(), first && !verifiable
                                                        ? std::vector<std::string>{page}
                                                        : std::vector<std::string>{});
        }
    }
}

TEST(UpdaterNudgeTest, AfterThreeBlockedQuitsWithCooldownAndPerVersionLimit) {
    Scene s;
    s.updater->pendingRelease = Updater::Release{"1.5.0", kImage, "ab", ""};
    auto nudges = [&](int n) {
        for (int i = 0; i < n; ++i)
            s.updater->nudge();
    };
    // Whether the reminder comes after the quiet moment (then lets its banner run out).
    auto reminds = [&] {
        const std::size_t before = s.hudView.history.size();
        s.sim.advance(s.tunables.quietMomentDelaySec + 0.01);
        const bool shown = s.reminderShown();
        if (!shown) {
            EXPECT_EQ(s.hudView.history.size(), before);
        }
        s.sim.advance(10);
        return shown;
    };

    nudges(2);
    EXPECT_EQ(s.updater->blockedSinceUpdate, 2);
    EXPECT_FALSE(reminds());
    const double t0 = s.sim.clock.now();
    nudges(1);
    EXPECT_EQ(s.updater->blockedSinceUpdate, 0);
    EXPECT_EQ(s.sim.prefs.get("updateNudgeCount.1.5.0"), PrefValue(1));
    EXPECT_EQ(s.sim.prefs.get("updateNudged"), PrefValue(t0));
    EXPECT_EQ(s.count("update.nudged"), 1);
    EXPECT_NE(s.logText().find(" update nudge 1.5.0\n"), std::string::npos);
    EXPECT_TRUE(reminds());

    // Within the cool-down the counter keeps growing and every blocked quit tries again.
    s.sim.clock.setWall(t0 + 72 * 3600 - 1);
    nudges(4);
    EXPECT_EQ(s.updater->blockedSinceUpdate, 4);
    EXPECT_FALSE(reminds());
    s.sim.clock.setWall(t0 + 72 * 3600);
    nudges(1);
    EXPECT_EQ(s.updater->blockedSinceUpdate, 0);
    EXPECT_TRUE(reminds());

    s.sim.clock.setWall(t0 + 144 * 3600);
    nudges(3);
    EXPECT_TRUE(reminds());
    EXPECT_EQ(s.sim.prefs.get("updateNudgeCount.1.5.0"), PrefValue(3));

    // The fourth qualifying moment for this version shows nothing.
    s.sim.clock.setWall(t0 + 216 * 3600);
    nudges(4);
    EXPECT_EQ(s.updater->blockedSinceUpdate, 4);
    EXPECT_FALSE(reminds());
    EXPECT_EQ(s.sim.prefs.get("updateNudgeCount.1.5.0"), PrefValue(3));
    EXPECT_EQ(s.sim.prefs.get("updateNudged"), PrefValue(t0 + 144 * 3600));
    EXPECT_EQ(s.count("update.nudged"), 3);

    // A newer release has its own count.
    s.updater->pendingRelease = Updater::Release{"1.6.0", kImage, "ab", ""};
    nudges(1);
    EXPECT_TRUE(reminds());
    EXPECT_EQ(s.sim.prefs.get("updateNudgeCount.1.6.0"), PrefValue(1));
}

TEST(UpdaterNudgeTest, QuietMomentAndBannerTimes) {
    Scene s;
    s.tunables.quietMomentDelaySec = 4;
    s.updater->pendingRelease = Updater::Release{"1.5.0", kImage, "ab", ""};
    for (int i = 0; i < 3; ++i)
        s.updater->nudge();
    s.sim.advance(3.95);
    EXPECT_FALSE(s.hud.state().onScreen);
    s.sim.advance(0.1);
    EXPECT_TRUE(s.reminderShown());
    s.sim.advance(s.tunables.updateNudgeBannerSec - 0.1);
    EXPECT_EQ(s.hud.state().alpha, 1.0);
    s.sim.advance(0.1);
    EXPECT_EQ(s.hud.state().alpha, 0.0);
}

TEST(UpdaterNudgeTest, NothingWithoutAnAutomaticFindOrWhenPaused) {
    Scene s;
    s.tunables.updatePrefetch = false;
    s.sim.http.respond("GET", s.feedURL(), 200, feed("1.10"));
    // A manual find answered with "Later" starts no reminders.
    s.windows.answers = {kAlertSecondButton};
    s.updater->checkUpdates();
    s.sim.settle();
    ASSERT_EQ(s.windows.alerts.size(), 1u);
    for (int i = 0; i < 5; ++i)
        s.updater->nudge();
    EXPECT_EQ(s.updater->blockedSinceUpdate, 0);

    s.updater->autoUpdateCheck();
    s.sim.settle();
    ASSERT_TRUE(s.updater->pendingRelease);
    s.tunables.updateNudgePaused = true;
    for (int i = 0; i < 5; ++i)
        s.updater->nudge();
    EXPECT_EQ(s.updater->blockedSinceUpdate, 0);
    s.sim.advance(5);
    EXPECT_FALSE(s.hud.state().onScreen);

    // Turning automatic checks off later does not stop reminders for a release found.
    s.tunables.updateNudgePaused = false;
    Preferences(s.sim.prefs).setAutoUpdate(false);
    for (int i = 0; i < 3; ++i)
        s.updater->nudge();
    s.sim.advance(s.tunables.quietMomentDelaySec + 0.01);
    EXPECT_TRUE(s.reminderShown());
}

TEST(UpdaterNudgeTest, StoredValuesOfOtherTypesAndAGoneUpdater) {
    Scene s;
    s.updater->pendingRelease = Updater::Release{"1.5.0", kImage, "ab", ""};
    // A recent time stored as an integer is no time at all; the count is read as stored.
    s.sim.prefs.set("updateNudged", PrefValue(static_cast<std::int64_t>(s.sim.clock.now())));
    s.sim.prefs.set("updateNudgeCount.1.5.0", PrefValue(2));
    for (int i = 0; i < 3; ++i)
        s.updater->nudge();
    EXPECT_EQ(s.sim.prefs.get("updateNudgeCount.1.5.0"), PrefValue(3));
    EXPECT_TRUE(s.sim.prefs.get("updateNudged")->is_number_float());

    // The reminder's display holds the updater weakly.
    s.updater.reset();
    s.sim.advance(5);
    EXPECT_FALSE(s.hud.state().onScreen);
}
