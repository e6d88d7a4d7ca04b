#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace morvane {

using Task = std::function<void()>;

// Identifies a scheduled work item or timer; 0 is never used, so it can mean "none".
using TimerId = std::uint64_t;

// The main queue: the one thread that owns all program state. post/after/timer may be called from
// any thread; cancel and the bodies of scheduled tasks run on the main thread only.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Runs the task on the main thread soon, after every task posted earlier from the same thread.
    virtual void post(Task task) = 0;
    // Runs the task once on the main thread after the delay.
    virtual TimerId after(double seconds, Task task) = 0;
    // A repeating timer: first fire after one interval. Tolerance is how late the platform may
    // fire it to save energy.
    virtual TimerId every(double interval, double tolerance, Task task) = 0;
    // A one-shot timer with a tolerance (a poll timer, say).
    virtual TimerId afterWithTolerance(double seconds, double tolerance, Task task) = 0;
    // Stops a pending work item or timer; an unknown or finished id is ignored.
    virtual void cancel(TimerId id) = 0;
    // Runs the task on the main thread and waits until it has run. Called on the main thread, it
    // runs the task directly.
    virtual void sync(const Task& task) = 0;
    virtual bool isMainThread() const = 0;
};

// A queue of background work: a global concurrent queue, or a named serial or concurrent one.
class WorkQueue {
public:
    virtual ~WorkQueue() = default;
    virtual void async(Task task) = 0;
};

enum class QoS { userInitiated, utility };

class BackgroundQueues {
public:
    virtual ~BackgroundQueues() = default;
    // The shared concurrent queue of a priority class.
    virtual WorkQueue& global(QoS qos) = 0;
    // A serial queue with a label ("app.log"); tasks run one at a time in the order given.
    virtual std::unique_ptr<WorkQueue> serial(const std::string& label, QoS qos) = 0;
    // A concurrent queue of its own with a label: up to `width` tasks run at once, the rest wait
    // their turn. For long blocking jobs, which would otherwise hold up the shared queue.
    virtual std::unique_ptr<WorkQueue> concurrent(const std::string& label, unsigned width,
                                                  QoS qos) = 0;
};

} // namespace morvane
