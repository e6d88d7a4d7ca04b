#include "sim/SimScheduler.h"

#include <gtest/gtest.h>
#include <vector>

using namespace morvane;
using namespace morvane::sim;

TEST(SimMainQueue, RunsDueTasksInTimeThenSchedulingOrder) {
    SimClock clock;
    SimMainQueue q(clock);
    std::vector<int> order;
    q.after(2.0, [&] { order.push_back(3); });
    q.after(1.0, [&] { order.push_back(1); });
    q.after(1.0, [&] { order.push_back(2); });
    q.post([&] { order.push_back(0); });
    EXPECT_EQ(q.runUntilIdle(), 1);
    const double start = clock.uptime();
    q.advance(1.5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(clock.uptime() - start, 1.5, 1e-9);
    q.advance(0.5);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(SimMainQueue, RepeatingTimerFiresEachIntervalUntilCancelledFromItsBody) {
    SimClock clock;
    SimMainQueue q(clock);
    int fired = 0;
    TimerId id = 0;
    id = q.every(0.25, 0.05, [&] {
        if (++fired == 3)
            q.cancel(id);
    });
    EXPECT_DOUBLE_EQ(q.toleranceOf(id), 0.05);
    q.advance(10);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(q.isPending(id));
}

TEST(SimMainQueue, TaskSeesItsDueTimeOnTheClock) {
    SimClock clock;
    SimMainQueue q(clock);
    const double start = clock.uptime();
    double seen = 0;
    q.after(0.7, [&] { seen = clock.uptime() - start; });
    q.advance(5);
    EXPECT_NEAR(seen, 0.7, 1e-9);
}

TEST(SimQueues, HeldJobsRunOnlyWhenReleased) {
    SimQueues queues;
    int ran = 0;
    queues.global(QoS::utility).async([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    queues.hold();
    queues.global(QoS::userInitiated).async([&] { ++ran; });
    queues.global(QoS::userInitiated).async([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queues.heldCount(), 2u);
    EXPECT_TRUE(queues.releaseOne());
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(queues.releaseAll(), 1);
    EXPECT_EQ(ran, 3);
}
