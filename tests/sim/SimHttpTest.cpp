#include "sim/SimPlatform.h"
#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::sim;

namespace {

const std::string feed = "https://api.morvane.test/dl/morvane/latest.json";

HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

} // namespace

TEST(SimHttp, CompletionsWaitForDeliveryAndFollowTheScripts) {
    SimPlatform sim;
    sim.http.respond("GET", feed, SimReply::ok("{\"v\":2}"));
    sim.http.respondOnce("GET", feed, SimReply::of(503));
    std::vector<HttpResponse> got;
    auto collect = [&](HttpResponse r) { got.push_back(std::move(r)); };

    HttpRequest post;
    post.method = "POST";
    post.url = "https://api.morvane.test/api/t";
    post.headers = {{"Content-Type", "application/json"}};
    post.body = "{}";
    post.timeoutSeconds = 5;
    sim.http.send(get(feed), collect);
    sim.http.send(get(feed), collect);
    sim.http.send(post, collect); // unscripted
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(sim.http.pendingCount(), 3u);

    EXPECT_EQ(sim.http.deliverAll(), 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].status, 503);
    EXPECT_TRUE(got[1].ok());
    EXPECT_EQ(got[1].body, "{\"v\":2}");
    EXPECT_EQ(got[1].expectedContentLength, 7);
    EXPECT_FALSE(got[2].ok());
    EXPECT_TRUE(got[2].error);
    EXPECT_FALSE(got[2].cancelled);

    const auto sent = sim.http.requestsTo(post.url);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].timeoutSeconds, 5);
    EXPECT_EQ(sent[0].headers, post.headers);
}

TEST(SimHttp, CancelledRequestCompletesOnceWithCancelled) {
    SimPlatform sim;
    sim.http.respond("GET", feed, 200, "{}");
    int calls = 0;
    HttpResponse last;
    auto task = sim.http.send(get(feed), [&](HttpResponse r) {
        ++calls;
        last = std::move(r);
    });
    task->cancel();
    EXPECT_EQ(calls, 0);
    sim.settle();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(last.cancelled);
    EXPECT_FALSE(last.ok());
    task->cancel(); // after completion: nothing
    sim.settle();
    EXPECT_EQ(calls, 1);
}

TEST(SimHttp, DownloadsHeadAndLimits) {
    SimPlatform sim;
    test::TempDir dir;
    const std::string dmg = "https://api.morvane.test/dl/morvane/Morvane-2.0.dmg";
    sim.http.respond("GET", dmg, SimReply::ok(std::string(1000, 'x')));
    sim.http.respond("HEAD", dmg, SimReply::ok(std::string(1000, 'x')));

    HttpRequest download = get(dmg);
    download.downloadPath = (dir / "update.dmg").string();
    HttpResponse done;
    auto task = sim.http.send(download, [&](HttpResponse r) { done = std::move(r); });
    EXPECT_EQ(task->fractionCompleted(), 0.0);
    sim.http.setProgress(dmg, 0.5);
    EXPECT_EQ(task->fractionCompleted(), 0.5);
    sim.http.deliverAll();
    EXPECT_TRUE(done.ok());
    EXPECT_TRUE(done.body.empty());
    EXPECT_EQ(done.bytesReceived, 1000u);
    EXPECT_EQ(task->fractionCompleted(), 1.0);
    EXPECT_EQ(test::TempDir::read(dir / "update.dmg"), std::string(1000, 'x'));

    HttpRequest head = get(dmg);
    head.method = "HEAD";
    HttpRequest limited = get(dmg);
    limited.maxBodyBytes = 999;
    HttpRequest unwritable = download;
    unwritable.downloadPath = (dir / "missing" / "update.dmg").string();
    std::vector<HttpResponse> got;
    for (const auto& r : {head, limited, unwritable})
        sim.http.send(r, [&](HttpResponse resp) { got.push_back(std::move(resp)); });
    sim.http.deliverAll();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].ok());
    EXPECT_TRUE(got[0].body.empty());
    EXPECT_EQ(got[0].expectedContentLength, 1000);
    EXPECT_FALSE(got[1].ok());
    EXPECT_TRUE(got[1].body.empty());
    EXPECT_FALSE(got[2].ok());
}

TEST(SimHttp, SizeCapRefusesAnnouncedOrDeliveredExcessInMemoryAndToFiles) {
    SimPlatform sim;
    test::TempDir dir;
    const std::string url = "https://api.morvane.test/big";
    struct Case {
        const char* name;
        std::size_t bodySize;
        std::optional<std::int64_t> announced;
        bool toFile;
        bool passes;
    };
    const Case cases[] = {
        {"at the cap in memory", 100, {}, false, true},
        {"at the cap to a file", 100, {}, true, true},
        {"over the cap in memory", 101, {}, false, false},
        {"over the cap to a file", 101, {}, true, false},
        {"announced over the cap in memory", 10, 5000, false, false},
        {"announced over the cap to a file", 10, 5000, true, false},
        {"unknown length within the cap", 100, -1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimReply reply = SimReply::ok(std::string(c.bodySize, 'b'));
        reply.contentLength = c.announced;
        sim.http.respond("GET", url, reply);
        HttpRequest request = get(url);
        request.maxBodyBytes = 100;
        const auto file = dir / "capped.bin";
        if (c.toFile)
            request.downloadPath = file.string();
        HttpResponse got;
        sim.http.send(request, [&](HttpResponse r) { got = std::move(r); });
        sim.http.deliverAll();
        EXPECT_EQ(got.ok(), c.passes);
        if (c.passes) {
            EXPECT_EQ(got.bytesReceived, c.bodySize);
        } else {
            ASSERT_TRUE(got.error);
            EXPECT_FALSE(got.error->empty());
            EXPECT_TRUE(got.body.empty());
            EXPECT_LE(got.bytesReceived, request.maxBodyBytes);
            EXPECT_FALSE(std::filesystem::exists(file));
        }
        std::filesystem::remove(file);
    }
}

TEST(SimHttp, ExpensiveNetworksAndInjectedFailures) {
    SimPlatform sim;
    sim.http.respondDefault([](const HttpRequest& r) { return SimReply::ok("echo " + r.url); });
    HttpRequest careful = get(feed);
    careful.avoidExpensiveNetworks = true;
    sim.network.set({"cellular", true, false});
    std::vector<HttpResponse> got;
    auto collect = [&](HttpResponse r) { got.push_back(std::move(r)); };
    sim.http.send(careful, collect);
    sim.http.send(get(feed), collect);
    sim.faults.failNext("http.send");
    sim.http.send(get(feed), collect);
    sim.settle();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[0].ok());
    EXPECT_EQ(got[1].body, "echo " + feed);
    EXPECT_FALSE(got[2].ok());
}

TEST(SimPlatform, SettleRunsChainsOfPostsAndCompletions) {
    SimPlatform sim;
    sim.http.respond("GET", feed, 200, "x");
    int hops = 0;
    std::function<void()> fetch = [&] {
        sim.http.send(get(feed), [&](HttpResponse) {
            // Completions hand their results back to the main queue, which may fetch again.
            sim.main.post([&] {
                if (++hops < 3)
                    fetch();
            });
        });
    };
    sim.main.post(fetch);
    sim.settle();
    EXPECT_EQ(hops, 3);
    EXPECT_EQ(sim.http.requests().size(), 3u);
    EXPECT_EQ(sim.main.pendingCount(), 0u);
}
