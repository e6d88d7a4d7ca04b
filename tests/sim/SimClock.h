#pragma once

#include "platform/Clock.h"

#include <atomic>

namespace morvane::sim {

// Virtual time: moves only when a test (or a simulated background sleep) says so.
class SimClock : public Clock {
public:
    // Starts at uptime 1000 s and 2025-03-05T12:00:00Z unless told otherwise.
    explicit SimClock(double uptime = 1000.0, double wall = 1741176000.0)
        : uptime_(uptime), wall_(wall) {}

    double uptime() const override { return uptime_.load(); }
    double now() const override { return wall_.load(); }
    // A background sleep advances virtual time; nothing really waits.
    void sleep(double seconds) override {
        if (seconds > 0)
            advance(seconds);
        sleeps_.fetch_add(1);
    }

    void advance(double seconds) {
        // Both clocks move together; atomics because background jobs may read them.
        double u = uptime_.load();
        while (!uptime_.compare_exchange_weak(u, u + seconds)) {
        }
        double w = wall_.load();
        while (!wall_.compare_exchange_weak(w, w + seconds)) {
        }
    }
    // Moves the wall clock alone (the user changed the date); uptime stays.
    void setWall(double wall) { wall_.store(wall); }
    int sleepCount() const { return sleeps_.load(); }

private:
    std::atomic<double> uptime_;
    std::atomic<double> wall_;
    std::atomic<int> sleeps_{0};
};

} // namespace morvane::sim
