#include "platform/linux/SystemClock.h"

#include "platform/linux/UuidIds.h"

#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace morvane {
namespace {

TEST(SystemClockTest, ReadsTheSystemClocksAndReallySleeps) {
    SystemClock clock;
    EXPECT_NEAR(clock.now(), static_cast<double>(std::time(nullptr)), 2.0);
    const double before = clock.uptime();
    clock.sleep(0.02);
    const double slept = clock.uptime() - before;
    EXPECT_GE(slept, 0.02);
    EXPECT_LT(slept, 5.0); // generous: a loaded machine may wake us late
}

TEST(SystemClockTest, UuidsAreRandomVersionFourInUpperCase) {
    UuidIds ids;
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = ids.uuid();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

} // namespace
} // namespace morvane
