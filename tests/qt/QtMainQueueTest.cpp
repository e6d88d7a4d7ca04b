#include "qt/QtMainQueue.h"

#include "QtTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace morvane;
using namespace std::chrono_literals;

namespace {

QCoreApplication& app() {
    return test::qtTestApp<QCoreApplication>();
}

using test::qtEvents;
using test::runEventsFor;
using test::waitUntil;

class QtMainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    QtMainQueue queue;
};

} // namespace

TEST_F(QtMainQueueTest, PostsFromManyThreadsKeepPerThreadOrder) {
    constexpr int kThreads = 4, kPosts = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                queue.post([&, t, i] {
                    EXPECT_TRUE(queue.isMainThread());
                    seen[t].push_back(i);
                    ++done;
                });
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(waitUntil(
        "every post ran", [&] { return done == kThreads * kPosts; }, qtEvents()));
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(kPosts));
        for (int i = 0; i < kPosts; ++i)
            ASSERT_EQ(s[i], i);
    }
}

TEST_F(QtMainQueueTest, CancelledWorkNeverRuns) {
    bool early = false, late = false, offMain = false;
    const TimerId a = queue.after(0.01, [&] { early = true; });
    queue.cancel(a);
    queue.after(0.03, [&] { late = true; });
    TimerId b = 0;
    std::thread([&] { b = queue.after(0.01, [&] { offMain = true; }); }).join();
    queue.cancel(b); // before the main thread has created its timer
    ASSERT_TRUE(waitUntil(
        "the later work ran", [&] { return late; }, qtEvents()));
    runEventsFor(50ms);
    EXPECT_FALSE(early);
    EXPECT_FALSE(offMain);
}

TEST_F(QtMainQueueTest, RepeatingTimerStopsWhenItCancelsItself) {
    int fired = 0;
    TimerId id = 0;
    id = queue.every(0.005, 0, [&] {
        if (++fired == 3)
            queue.cancel(id);
    });
    ASSERT_TRUE(waitUntil(
        "the timer fired three times", [&] { return fired >= 3; }, qtEvents()));
    runEventsFor(60ms);
    EXPECT_EQ(fired, 3);
}

TEST_F(QtMainQueueTest, ARepeatingTimerKeepsItsCadenceBetweenWholeMilliseconds) {
    // 1.5 ms between ticks: rounded up to whole milliseconds, 100 ticks would take 200 ms.
    QElapsedTimer t;
    t.start();
    int fired = 0;
    qint64 hundredthAt = -1;
    TimerId id = 0;
    id = queue.every(0.0015, 0, [&] {
        if (++fired == 100) {
            hundredthAt = t.nsecsElapsed();
            queue.cancel(id);
        }
    });
    ASSERT_TRUE(waitUntil(
        "the timer fired 100 times", [&] { return hundredthAt >= 0; }, qtEvents()));
    EXPECT_GE(hundredthAt, 150'000'000); // never early
    EXPECT_LT(hundredthAt, 190'000'000) << "a late tick is made up, not carried on";
}

TEST_F(QtMainQueueTest, DelayedWorkWaitsAtLeastItsDelay) {
    QElapsedTimer t;
    t.start();
    qint64 ranAt = -1;
    queue.after(0.05, [&] { ranAt = t.elapsed(); });
    ASSERT_TRUE(waitUntil(
        "the delayed work ran", [&] { return ranAt >= 0; }, qtEvents()));
    EXPECT_GE(ranAt, 49);
}

TEST_F(QtMainQueueTest, SyncFromAnotherThreadWaitsForTheMainThread) {
    std::atomic<bool> returned{false};
    bool ranOnMain = false;
    std::thread worker([&] {
        queue.sync([&] { ranOnMain = queue.isMainThread(); });
        returned = true;
    });
    ASSERT_TRUE(waitUntil(
        "the worker returned", [&] { return returned.load(); }, qtEvents()));
    worker.join();
    EXPECT_TRUE(ranOnMain);
    bool direct = false;
    queue.sync([&] { direct = true; }); // on the main thread it runs at once
    EXPECT_TRUE(direct);
}
