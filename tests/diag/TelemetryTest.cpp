#include "diag/Telemetry.h"

#include "app/Preferences.h"
#include "diag/DeviceProfile.h"
#include "platform/linux/CurlHttpClient.h"
#include "sim/SimPlatform.h"
#include "stats/Stats.h"
#include "support/Loopback.h"
#include "support/Wait.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace morvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Telemetry over a given HTTP client on the simulated machine.
struct TelemetryScene {
    explicit TelemetryScene(HttpClient* http = nullptr, std::optional<std::string> base = {})
        : platform(makePlatform(http, std::move(base))) {}

    Platform makePlatform(HttpClient* http, std::optional<std::string> base) {
        Endpoints endpoints = sim.endpoints;
        if (base)
            endpoints.serverBase = *base;
        return sim.platformWith({.http = http, .endpoints = endpoints});
    }

    void consent() { sim.prefs.set("consentVersion", 1); }

    sim::SimPlatform sim;
    Platform platform;
    Tunables tunables;
    Stats stats{platform, tunables};
    NetworkMonitor network{platform};
    DeviceProfile device{platform, stats, network};
    Telemetry telemetry{platform, tunables, stats, device};
};

// Records every POST to /api/t and answers with the status the test chose.
class LoopbackTelemetry : public ::testing::Test {
protected:
    void SetUp() override {
        server_.http().Post("/api/t", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            received_.push_back(req);
            res.status = status_;
        });
        ASSERT_TRUE(server_.start());
    }

    TelemetryScene& scene() {
        if (!scene_)
            scene_ = std::make_unique<TelemetryScene>(http_.get(), server_.base());
        return *scene_;
    }

    std::vector<httplib::Request> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    void answer(int status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }

    // Sends a consented marker and waits for it: anything sent before it has arrived by then.
    std::vector<httplib::Request> receivedAfterMarker() {
        scene().consent();
        scene().tunables.telemetryPaused = false;
        scene().telemetry.send("marker", json::object(), true);
        EXPECT_TRUE(test::waitUntil("the marker event arrived", [&] {
            for (const auto& r : received())
                if (json::parse(r.body, nullptr, false).value("event", "") == "marker")
                    return true;
            return false;
        }));
        return received();
    }

    test::LoopbackServer server_;
    std::unique_ptr<CurlHttpClient> http_ = std::make_unique<CurlHttpClient>();
    std::unique_ptr<TelemetryScene> scene_;
    std::mutex mutex_;
    std::vector<httplib::Request> received_;
    int status_ = 200;
};

TEST_F(LoopbackTelemetry, NothingLeavesBeforeConsentOrWhilePaused) {
    TelemetryScene& s = scene();
    for (const char* event : {"launch", "ping", "logs"})
        s.telemetry.send(event, s.telemetry.snapshot(), false);
    s.telemetry.send("quit", s.telemetry.snapshot(), true); // the quit of a user who disagreed
    s.sim.prefs.set("consentVersion", 0);
    s.telemetry.send("quit", json::object(), true);

    s.consent();
    s.tunables.telemetryPaused = true;
    bool succeeded = false;
    s.telemetry.send("ping", json::object(), true, [&] { succeeded = true; });

    const auto all = receivedAfterMarker();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(json::parse(all[0].body)["event"], "marker");
    EXPECT_FALSE(succeeded);
}

TEST_F(LoopbackTelemetry, PostsTheEnvelopeWithThePayloadMergedOverItAsCompactJson) {
    TelemetryScene& s = scene();
    s.consent();
    s.sim.clock.setWall(1741176000.9);
    s.telemetry.send("launch", {{"version", "payload wins"}, {"session", 0}}, true);
    s.telemetry.send("ping", json::object(), true);

    ASSERT_TRUE(test::waitUntil("both events arrived", [&] { return received().size() == 2; }));
    const auto all = received();
    const json launch = json::parse(all[0].body);
    const std::string install = s.sim.prefs.get("installID")->get<std::string>();
    EXPECT_EQ(launch, (json{{"app", "Morvane"},
                            {"event", "launch"},
                            {"install", install},
                            {"version", "payload wins"},
                            {"os", s.sim.system.osVersionText()},
                            {"ts", 1741176000},
                            {"session", 0}}));
    EXPECT_EQ(all[0].body, launch.dump()); // compact: no spaces or line breaks
    EXPECT_EQ(all[0].get_header_value("Content-Type"), "application/json");
    const json ping = json::parse(all[1].body);
    EXPECT_EQ(ping["version"], "1.0.0"); // the bundle's own version when the payload has none
    EXPECT_EQ(ping["install"], install); // one identifier for the installation
}

TEST_F(LoopbackTelemetry, OnlyA2xxAnswerCountsAsDelivered) {
    const std::pair<int, bool> cases[] = {{200, true},  {204, true},  {299, true},
                                          {301, false}, {404, false}, {500, false}};
    TelemetryScene& s = scene();
    s.consent();
    for (const auto& [status, delivered] : cases) {
        answer(status);
        std::atomic<bool> succeeded = false;
        const auto start = std::chrono::steady_clock::now();
        s.telemetry.send("ping", json::object(), true, [&] { succeeded = true; });
        // The wait ended with the answer, not at its bound, so the callback had its chance.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << status;
        EXPECT_EQ(succeeded.load(), delivered) << status;
    }
    EXPECT_EQ(received().size(), std::size(cases));
}

TEST(Telemetry, TheWaitIsBoundedWhenTheServerNeverAnswers) {
    // A listening socket that never accepts: the connection is made but no answer ever comes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    CurlHttpClient http;
    TelemetryScene s(&http, base);
    s.consent();
    s.tunables.telemetryWaitSec = 0.5;
    bool succeeded = false;
    const auto start = std::chrono::steady_clock::now();
    s.telemetry.send("quit", json::object(), true, [&] { succeeded = true; });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 450ms);
    EXPECT_LT(waited, 1500ms);

    // Without waiting, send returns at once.
    const auto again = std::chrono::steady_clock::now();
    s.telemetry.send("ping", json::object(), false);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 200ms);
    EXPECT_FALSE(succeeded);
    ::close(listener);
}

TEST(Telemetry, AMissingOrInvalidEndpointSendsNothing) {
    for (const std::string base : {"", "not a url", "ftp://api.morvane.test", "https://"}) {
        TelemetryScene s(nullptr, base);
        s.consent();
        s.telemetry.send("ping", json::object(), false);
        EXPECT_TRUE(s.sim.http.requests().empty()) << base;
    }
    TelemetryScene s;
    s.consent();
    s.telemetry.send("ping", json::object(), false);
    ASSERT_EQ(s.sim.http.requests().size(), 1u);
    const HttpRequest sent = s.sim.http.requests()[0];
    EXPECT_EQ(sent.url, "https://api.morvane.test/api/t");
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.timeoutSeconds, s.tunables.networkTimeoutSec);
    EXPECT_EQ(sent.headers, (decltype(sent.headers){{"Content-Type", "application/json"}}));
}

TEST(Telemetry, AServerAddressEndingInSlashesStillPostsToTheEndpoint) {
    for (const std::string base : {"https://api.morvane.test/", "https://api.morvane.test//"}) {
        TelemetryScene s(nullptr, base);
        s.consent();
        s.telemetry.send("ping", json::object(), false);
        ASSERT_EQ(s.sim.http.requests().size(), 1u) << base;
        EXPECT_EQ(s.sim.http.requests()[0].url, "https://api.morvane.test/api/t");
    }
}

TEST(Telemetry, TextThatIsNotUtf8GoesWithoutABody) {
    TelemetryScene s;
    s.consent();
    s.telemetry.send("logs", {{"log", std::string("caf\xE9")}}, false);
    ASSERT_EQ(s.sim.http.requests().size(), 1u);
    EXPECT_EQ(s.sim.http.requests()[0].body, "");
}

TEST(Telemetry, TheInstallationIdentifierIsMadeOnceAndKept) {
    TelemetryScene s;
    const std::string first = s.telemetry.installID();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(s.telemetry.installID(), first);
    EXPECT_EQ(s.sim.prefs.get("installID"), json(first));
    s.sim.prefs.set("installID", "C0FFEE00-0000-4000-8000-000000000000");
    EXPECT_EQ(s.telemetry.installID(), "C0FFEE00-0000-4000-8000-000000000000");
}

TEST(Telemetry, SnapshotHasTheFourMembersAndCountsTheSessionFromTheFirstOne) {
    TelemetryScene s;
    const json first = s.telemetry.snapshot();
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first["session"], 0);
    EXPECT_EQ(first["stats"], s.stats.usageSnapshot());
    EXPECT_EQ(first["device"], s.device.collect());
    EXPECT_EQ(first["settings"], s.telemetry.settingsSummary());
    s.sim.clock.advance(90.7);
    EXPECT_EQ(s.telemetry.snapshot()["session"], 90);
}

TEST(Telemetry, SettingsSummaryReportsDefaultsAndStoredChoices) {
    TelemetryScene s;
    EXPECT_EQ(s.telemetry.settingsSummary(),
              (json{{"enabled", true},
                    {"holdSeconds", Preferences(s.sim.prefs).holdSeconds()},
                    {"style", 0},
                    {"progressBar", true},
                    {"sound", true},
                    {"menuBar", true},
                    {"menuCounter", true},
                    {"appearance", Preferences(s.sim.prefs).appearance()},
                    {"unsavedWarn", true},
                    {"carefulMode", false},
                    {"micStrict", false},
                    {"onlyListedApps", false},
                    {"closeHold", Preferences(s.sim.prefs).closeHold()},
                    {"logoutHold", Preferences(s.sim.prefs).logoutHold()},
                    {"appRules", 0},
                    {"launchAtLogin", false},
                    {"accessibility", true},
                    {"autoUpdate", true},
                    {"loginLaunch", false},
                    {"updatedFrom", ""},
                    {"undoQuit", true},
                    {"busyGuard", true},
                    {"ramSaverHours", Preferences(s.sim.prefs).ramSaverHours()}}));

    Preferences prefs(s.sim.prefs);
    prefs.setEnabled(false);
    prefs.setStyle(1);
    prefs.setHoldSeconds(2.5);
    prefs.setWorkHours(true);
    prefs.setAppearance(7);
    AppRules(s.sim.prefs).setModes({{"com.apple.Safari", "long"}, {"com.apple.Terminal", "never"}});
    s.sim.loginItems.setRegistered(true);
    s.sim.ax.setTrusted(false);
    s.telemetry.launch = {true, "1.2"};
    const json changed = s.telemetry.settingsSummary();
    EXPECT_EQ(changed["enabled"], false);
    EXPECT_EQ(changed["style"], 1);
    EXPECT_EQ(changed["holdSeconds"], 2.5);
    EXPECT_EQ(changed["carefulMode"], true);
    EXPECT_EQ(changed["appearance"], 2); // clamped to the three choices
    EXPECT_EQ(changed["appRules"], 2);
    EXPECT_EQ(changed["launchAtLogin"], true);
    EXPECT_EQ(changed["accessibility"], false);
    EXPECT_EQ(changed["loginLaunch"], true);
    EXPECT_EQ(changed["updatedFrom"], "1.2");
}

} // namespace
} // namespace morvane
