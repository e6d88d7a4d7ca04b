// The shared bounded wait: what a stuck wait reports, and the queue it runs between looks.

#include "support/Wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(WaitUntil, AStuckWaitGivesUpAtItsBoundAndSaysWhatItAwaited) {
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        test::waitUntil("the child wrote its report", [] { return false; }, {.bound = 20ms});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(result);
    EXPECT_THAT(result.message(), HasSubstr("the child wrote its report"));
    EXPECT_THAT(result.message(), HasSubstr("20 ms"));
    EXPECT_GE(waited, 20ms);
    EXPECT_LT(waited, 5s); // real time on a loaded machine: a generous upper bound
}

// Counts what the wait asks of it, as a simulated main queue would run.
struct CountingQueue {
    int idleRuns = 0;
    double advanced = 0;
    void runUntilIdle() { ++idleRuns; }
    void advance(double seconds) { advanced += seconds; }
};

TEST(WaitUntil, RunsTheQueueBeforeEveryLookAndMovesVirtualTimeWhenStepped) {
    CountingQueue idle;
    int runsAtFirstLook = -1;
    EXPECT_TRUE(test::waitUntil(
        "the queue ran three times",
        [&] {
            if (runsAtFirstLook < 0)
                runsAtFirstLook = idle.idleRuns;
            return idle.idleRuns == 3;
        },
        test::running(idle)));
    EXPECT_EQ(runsAtFirstLook, 1); // what arrived before the wait runs before the first look
    EXPECT_EQ(idle.idleRuns, 3);   // and the wait ends as soon as the condition holds
    EXPECT_EQ(idle.advanced, 0);

    CountingQueue timers;
    EXPECT_TRUE(test::waitUntil(
        "a second of virtual time passed", [&] { return timers.advanced >= 1; },
        test::running(timers, 0.25)));
    EXPECT_EQ(timers.advanced, 1);
    EXPECT_EQ(timers.idleRuns, 0);
}

} // namespace
} // namespace morvane
