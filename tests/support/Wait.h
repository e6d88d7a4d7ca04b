#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>

namespace morvane::test {

// How a wait looks: its real-time bound, generous because a loaded machine is slow, and what to
// run before every look (a queue that must run what another thread posted to it).
struct Poll {
    std::chrono::milliseconds bound = std::chrono::seconds(15);
    std::function<void()> each = {};
};

// Waits for another thread or process until `done` holds, looking every millisecond. A failure
// names `what` was awaited and for how long, so a stuck test says what it was stuck on.
::testing::AssertionResult waitUntil(std::string_view what, const std::function<bool()>& done,
                                     const Poll& poll = {});

// Runs a simulated queue before every look; with a step, its virtual time moves on by the step
// each round (for timers that must come due).
template <class Queue> Poll running(Queue& queue, double step = 0) {
    return {.each = [&queue, step] {
        if (step > 0)
            queue.advance(step);
        else
            queue.runUntilIdle();
    }};
}

// How long a call took in real time, for the bounds a call must keep.
template <class F> std::chrono::steady_clock::duration timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

} // namespace morvane::test
