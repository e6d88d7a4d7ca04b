#include "platform/Lifeline.h"

#include "sim/SimScheduler.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace morvane;
using namespace morvane::sim;

namespace {

struct LifelineTest : ::testing::Test {
    SimClock clock;
    SimMainQueue main{clock};
};

TEST_F(LifelineTest, BoundCallbackRunsWhileTheOwnerLivesAndNeverAfter) {
    int ran = 0;
    auto life = std::make_unique<Lifeline>(main);
    std::function<int(int)> add = life->bind([&ran](int n) { return ran += n; });
    Task queued = life->bind([&ran] { ran += 100; });
    main.after(1.0, queued);

    EXPECT_EQ(add(2), 2);
    life.reset();
    EXPECT_EQ(add(3), 0); // a default answer, and the body did not run
    main.advance(2.0);
    EXPECT_EQ(ran, 2);
}

TEST_F(LifelineTest, OtherwiseAnswersForAnOwnerThatHasGoneOrEnded) {
    Lifeline life(main);
    auto pass = life.bind([](int) { return std::optional<int>(); },
                          [](int key) { return std::optional<int>(key); });
    EXPECT_EQ(pass(7), std::nullopt); // the owner swallows it
    life.end();
    EXPECT_EQ(pass(7), 7); // gone: the key goes through
}

TEST_F(LifelineTest, WatchCopiedToAnotherThreadBindsForTheMainThread) {
    Lifeline life(main);
    int ran = 0;
    const Lifeline::Watch watch = life.watch();
    std::thread worker([&] { main.post(watch.bind([&ran] { ++ran; })); });
    worker.join();
    EXPECT_FALSE(watch.expired());
    main.runUntilIdle();
    EXPECT_EQ(ran, 1);
    life.end();
    EXPECT_TRUE(watch.expired());
}

// A call from another thread is a programming error: a debug build stops there, another build
// drops the call (and answers through `otherwise`).
TEST_F(LifelineTest, CallOffTheMainThreadIsCaught) {
    Lifeline life(main);
    bool ran = false;
    auto body = life.bind([&ran] { ran = true; });
    auto answer = life.bind([] { return 1; }, [] { return 2; });
#ifdef NDEBUG
    int answered = 0;
    std::thread([&] {
        body();
        answered = answer();
    }).join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(answered, 2);
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::thread([&] { body(); }).join(), "called on another thread");
    EXPECT_DEATH(std::thread([&] { answer(); }).join(), "called on another thread");
    EXPECT_FALSE(ran);
#endif
    body();
    EXPECT_TRUE(ran);
}

} // namespace
