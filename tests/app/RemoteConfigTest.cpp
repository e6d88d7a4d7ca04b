#include "app/RemoteConfig.h"

#include "sim/SimPlatform.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace morvane;

namespace {

HttpResponse answer(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

struct ApplyCase {
    const char* name;
    std::string document;
    // Turns the defaults into what the document should give; every other value must stay.
    std::function<void(Tunables&)> expect;
};

TEST(RemoteConfigApply, ReadsClampsAndIgnoresByKind) {
    const ApplyCase cases[] = {
        {"below range", R"({"pressTwiceWindowSec": 0.1})",
         [](Tunables& t) { t.pressTwiceWindowSec = 0.3; }},
        {"above range", R"({"pressTwiceWindowSec": 9})",
         [](Tunables& t) { t.pressTwiceWindowSec = 5; }},
        {"in range", R"({"pressTwiceWindowSec": 2})",
         [](Tunables& t) { t.pressTwiceWindowSec = 2; }},
        {"text for a number", R"({"pressTwiceWindowSec": "2"})", [](Tunables&) {}},
        {"null for a number", R"({"pressTwiceWindowSec": null})", [](Tunables&) {}},
        {"integer below range", R"({"milestoneStep": 0})",
         [](Tunables& t) { t.milestoneStep = 1; }},
        {"integer truncated", R"({"milestoneStep": 250.9})",
         [](Tunables& t) { t.milestoneStep = 250; }},
        {"negative integer", R"({"milestoneStep": -250.9, "announceId": -7})",
         [](Tunables& t) {
             t.milestoneStep = 1;
             t.announceId = 0;
         }},
        {"integer above range", R"({"announceId": 3e9})",
         [](Tunables& t) { t.announceId = 2000000000; }},
        {"negative number", R"({"hudVerticalOffset": -200})",
         [](Tunables& t) { t.hudVerticalOffset = -150; }},
        {"switch below one", R"({"hudShadow": 0.99})", [](Tunables& t) { t.hudShadow = false; }},
        {"switch at one", R"({"hudShadow": 1, "updateNudgePaused": 1})",
         [](Tunables& t) { t.updateNudgePaused = true; }},
        {"bool is not a number",
         R"({"hudShadow": false, "updateNudgePaused": true, "pingMinutes": true})",
         [](Tunables&) {}},
        {"no upper bound", R"({"permissionPollSec": 1000, "runSecondsBumpEverySec": 1e305})",
         [](Tunables& t) {
             t.permissionPollSec = 1000;
             t.runSecondsBumpEverySec = 1e305;
         }},
        {"infinity counts as the minimum",
         R"({"permissionPollSec": 1e999, "maxHoldSec": -1e999, "milestoneStep": 1e999,
             "pingMinutes": 30.7})",
         [](Tunables& t) {
             t.pingMinutes = 30.7; // the rest of the document still counts
             t.permissionPollSec = 0.1;
             t.maxHoldSec = 7;
             t.milestoneStep = 1;
         }},
        {"long text cut", R"({"neverQuitExtra": ")" + std::string(600, 'a') + R"("})",
         [](Tunables& t) { t.neverQuitExtra = std::string(500, 'a'); }},
        {"text cut by characters", R"({"neverQuitExtra": ")" + repeat("\u00e9", 600) + R"("})",
         [](Tunables& t) { t.neverQuitExtra = repeat("\u00e9", 500); }},
        {"four-byte character at the limit",
         R"({"announceText": ")" + std::string(199, 'x') + "\U0001F600" + R"(yz"})",
         [](Tunables& t) { t.announceText = std::string(199, 'x') + "\U0001F600"; }},
        {"escaped text at the limit", R"({"updateNudgeText": ")" + repeat("\\u2192", 121) + R"("})",
         [](Tunables& t) { t.updateNudgeText = repeat("\u2192", 120); }},
        {"short text kept", R"({"ramSaverSkipExtra": "com.a.b,com.c.d"})",
         [](Tunables& t) { t.ramSaverSkipExtra = "com.a.b,com.c.d"; }},
        {"number for a text", R"({"neverQuitExtra": 5})", [](Tunables&) {}},
        {"unknown and nested members ignored",
         R"({"bogus": 1, "pingMinutes": 30, "nested": {"pingMinutes": 99}})",
         [](Tunables& t) { t.pingMinutes = 30; }},
        {"empty object", "{}", [](Tunables&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tunables want;
        c.expect(want);
        const auto got = RemoteConfig::apply(Tunables{}, answer(200, c.document));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == want);
    }
}

TEST(RemoteConfigApply, KeepsCurrentValuesTheDocumentDoesNotName) {
    Tunables current;
    current.pingMinutes = 5;
    current.announceText = "hello";
    const auto got = RemoteConfig::apply(current, answer(200, R"({"milestoneStep": 7})"));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pingMinutes, 5);
    EXPECT_EQ(got->announceText, "hello");
    EXPECT_EQ(got->milestoneStep, 7);
}

TEST(RemoteConfigApply, ChangesNothingWithoutA200ObjectDocument) {
    const std::string doc = R"({"pingMinutes": 30})";
    struct Case {
        const char* name;
        HttpResponse response;
    };
    HttpResponse failed = answer(200, doc);
    failed.error = "Timeout was reached";
    const Case cases[] = {
        {"not modified", answer(304, doc)},  {"server error", answer(500, doc)},
        {"created", answer(201, doc)},       {"no body", answer(200, "")},
        {"not JSON", answer(200, "<html>")}, {"truncated", answer(200, R"({"pingMinutes": 3)")},
        {"array", answer(200, "[1, 2]")},    {"string", answer(200, R"("x")")},
        {"null", answer(200, "null")},       {"transport error", failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(RemoteConfig::apply(Tunables{}, c.response).has_value());
    }
}

TEST(RemoteConfigFetch, AnswersApplyWhatTheyNameInTheOrderTheyArrive) {
    struct Case {
        const char* name;
        std::string arrivesFirst, arrivesLater;
        double pingMinutes;
        std::int64_t recentsMax;
    };
    const Case cases[] = {
        {"other members", R"({"pingMinutes": 30})", R"({"recentsMax": 20})", 30, 20},
        {"the same member", R"({"pingMinutes": 30, "recentsMax": 20})", R"({"pingMinutes": 45})",
         45, 20},
        {"a later failure", R"({"pingMinutes": 30})", "<html>", 30, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimPlatform sim;
        Platform platform = sim.platform();
        RemoteConfig config(platform, "1.0");
        int completions = 0;
        config.fetch([&] { ++completions; });
        config.fetch([&] { ++completions; });
        const std::string url = sim.endpoints.serverBase + "/api/morvane-config";
        sim.http.respondOnce("GET", url, sim::SimReply::ok(c.arrivesFirst));
        sim.http.respondOnce("GET", url, sim::SimReply::ok(c.arrivesLater));
        // The second request is answered first.
        ASSERT_TRUE(sim.http.deliverAt(1));
        ASSERT_TRUE(sim.http.deliverAt(0));
        EXPECT_TRUE(config.values() == Tunables{}); // nothing changes off the main queue
        sim.main.runUntilIdle();
        EXPECT_EQ(completions, 2);
        EXPECT_EQ(config.values().pingMinutes, c.pingMinutes);
        EXPECT_EQ(config.values().recentsMax, c.recentsMax);
    }
}

TEST(RemoteConfigDemoLine, ShortestRoundTripNumbers) {
    EXPECT_EQ(RemoteConfig::demoLine(Tunables{}),
              "hudCornerRadius=18.0 hudShadow=true meterGreenThreshold=0.5 "
              "meterYellowThreshold=0.75 bannerFillAlpha=0.18 hudVerticalOffset=0.0");

    Tunables t;
    t.hudCornerRadius = 12.5;
    t.hudShadow = false;
    t.meterGreenThreshold = 0.1;
    t.meterYellowThreshold = 1.0 / 3.0;
    t.bannerFillAlpha = 1e-7;
    t.hudVerticalOffset = -150;
    EXPECT_EQ(RemoteConfig::demoLine(t),
              "hudCornerRadius=12.5 hudShadow=false meterGreenThreshold=0.1 "
              "meterYellowThreshold=0.3333333333333333 bannerFillAlpha=0.0000001 "
              "hudVerticalOffset=-150.0");
}

} // namespace
