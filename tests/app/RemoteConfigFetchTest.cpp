#include "app/RemoteConfig.h"
#include "platform/linux/CurlHttpClient.h"
#include "sim/SimPlatform.h"
#include "support/Loopback.h"
#include "support/Wait.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace morvane;
using namespace std::chrono_literals;

namespace {

enum class Target { server, serverWithSlash, serverWithSlashes, closedPort, noServer };

struct FetchCase {
    const char* name;
    Target target;
    int status;
    std::string body;
    bool applies;
    bool stalls = false; // the server answers only after the test ends
};

void PrintTo(const FetchCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kDocument = R"({"pingMinutes": 30, "neverQuitExtra": "com.example.keep"})";

class RemoteConfigFetchTest : public ::testing::TestWithParam<FetchCase> {
protected:
    void SetUp() override {
        server_.http().Get("/api/morvane-config",
                           [this](const httplib::Request& req, httplib::Response& res) {
                               {
                                   std::unique_lock lock(mutex_);
                                   ++hits_;
                                   userAgent_ = req.get_header_value("User-Agent");
                                   cacheControl_ = req.get_header_value("Cache-Control");
                                   if (GetParam().stalls)
                                       gateCv_.wait_for(lock, 10s, [this] { return gateOpen_; });
                               }
                               res.status = GetParam().status;
                               res.set_content(GetParam().body, "application/json");
                           });
        ASSERT_TRUE(server_.start());
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            gateOpen_ = true;
            gateCv_.notify_all();
        }
        http_.reset();
        server_.stop();
    }

    std::string serverBase(Target target) const {
        switch (target) {
        case Target::server:
            return server_.base();
        case Target::serverWithSlash:
            return server_.base() + "/";
        case Target::serverWithSlashes:
            return server_.base() + "//";
        case Target::closedPort:
            return "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort());
        case Target::noServer:
            return "";
        }
        return "";
    }

    // The simulated machine with the real HTTP client in place of the simulated one.
    Platform platformFor(Target target) {
        Endpoints endpoints = sim_.endpoints;
        endpoints.serverBase = serverBase(target);
        return sim_.platformWith({.http = http_.get(), .endpoints = endpoints});
    }

    sim::SimPlatform sim_;
    std::unique_ptr<CurlHttpClient> http_ = std::make_unique<CurlHttpClient>();
    test::LoopbackServer server_;

    std::mutex mutex_;
    std::condition_variable gateCv_;
    bool gateOpen_ = false;
    int hits_ = 0;
    std::string userAgent_, cacheControl_;
};

TEST_P(RemoteConfigFetchTest, CompletesOnceOnTheMainQueueAfterAssigning) {
    const auto& c = GetParam();
    Platform platform = platformFor(c.target);
    RemoteConfig config(platform, "9.8.7");
    config.mutableValues().networkTimeoutSec = 2; // its minimum: the stalled case takes ~2 s
    const Tunables before = config.values();

    int completions = 0, applied = 0;
    bool appliedBeforeCompletion = true;
    Tunables seenAtCompletion;
    config.onApplied = [&] {
        ++applied;
        appliedBeforeCompletion = completions == 0;
    };
    const auto start = std::chrono::steady_clock::now();
    config.fetch([&] {
        EXPECT_TRUE(sim_.main.isMainThread());
        ++completions;
        seenAtCompletion = config.values();
    });
    EXPECT_EQ(completions, 0); // never on the caller's stack

    // The answer is parsed on the network thread, but assigned only by the main queue.
    ASSERT_TRUE(test::waitUntil("the answer was posted to the main queue",
                                [&] { return sim_.main.pendingCount() > 0; }));
    EXPECT_TRUE(config.values() == before);
    ASSERT_TRUE(test::waitUntil(
        "the fetch completed", [&] { return completions > 0; }, test::running(sim_.main)));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    http_.reset(); // whatever the client still had to run has run now
    sim_.main.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(seenAtCompletion == config.values());
    if (c.applies) {
        EXPECT_EQ(applied, 1);
        EXPECT_TRUE(appliedBeforeCompletion);
        EXPECT_EQ(config.values().pingMinutes, 30);
        EXPECT_EQ(config.values().neverQuitExtra, "com.example.keep");
        EXPECT_EQ(config.values().networkTimeoutSec, 2); // parsed from the values of the start
    } else {
        EXPECT_EQ(applied, 0);
        EXPECT_TRUE(config.values() == before);
    }

    std::lock_guard lock(mutex_);
    if (c.target == Target::server || c.target == Target::serverWithSlash ||
        c.target == Target::serverWithSlashes) {
        EXPECT_EQ(hits_, 1);
        EXPECT_EQ(userAgent_, "Morvane/9.8.7");
        EXPECT_EQ(cacheControl_, "no-cache");
    } else {
        EXPECT_EQ(hits_, 0);
    }
    if (c.stalls) {
        EXPECT_GE(elapsed, 1500ms); // the request's own timeout ended it
        EXPECT_LT(elapsed, 10s);
    } else {
        EXPECT_LT(elapsed, 1500ms); // nothing, however large, is worth waiting for
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteConfigFetchTest,
    ::testing::Values(FetchCase{"document", Target::serverWithSlash, 200, kDocument, true},
                      FetchCase{"documentBelowTwoSlashes", Target::serverWithSlashes, 200,
                                kDocument, true},
                      FetchCase{"notModified", Target::server, 304, "", false},
                      FetchCase{"serverError", Target::server, 500, kDocument, false},
                      FetchCase{"notJson", Target::server, 200, "<html>busy</html>", false},
                      FetchCase{"topLevelArray", Target::server, 200, "[" + kDocument + "]", false},
                      FetchCase{"overTheSizeCap", Target::server, 200,
                                kDocument + std::string(1 << 20, ' '), false},
                      FetchCase{"tenMegabytesOfBrackets", Target::server, 200,
                                std::string(10'000'000, '['), false},
                      FetchCase{"closedPort", Target::closedPort, 0, "", false},
                      FetchCase{"slowerThanTimeout", Target::server, 200, kDocument, false, true},
                      FetchCase{"noServer", Target::noServer, 0, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
