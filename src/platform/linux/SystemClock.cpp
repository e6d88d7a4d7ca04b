#include "platform/linux/SystemClock.h"

#include <chrono>
#include <thread>

namespace morvane {

namespace {

template <typename TimePoint> double secondsOf(TimePoint t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

} // namespace

// steady_clock is CLOCK_MONOTONIC on Linux: seconds since boot, never set back.
double SystemClock::uptime() const {
    return secondsOf(std::chrono::steady_clock::now());
}

double SystemClock::now() const {
    return secondsOf(std::chrono::system_clock::now());
}

void SystemClock::sleep(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace morvane
