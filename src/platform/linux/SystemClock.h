#pragma once

#include "platform/Clock.h"

namespace morvane {

// Real time: uptime from the monotonic clock, wall time from the system clock.
class SystemClock : public Clock {
public:
    double uptime() const override;
    double now() const override;
    void sleep(double seconds) override;
};

} // namespace morvane
