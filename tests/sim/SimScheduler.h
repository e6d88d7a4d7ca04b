#pragma once

#include "platform/Scheduler.h"
#include "sim/SimClock.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::sim {

// A deterministic main queue on the virtual clock. Nothing runs until the test drives it with
// runUntilIdle() or advance(); tasks due at the same moment run in the order they were scheduled.
class SimMainQueue : public MainQueue {
public:
    explicit SimMainQueue(SimClock& clock)
        : clock_(clock), mainThread_(std::this_thread::get_id()) {}

    void post(Task task) override;
    TimerId after(double seconds, Task task) override;
    TimerId every(double interval, double tolerance, Task task) override;
    TimerId afterWithTolerance(double seconds, double tolerance, Task task) override;
    void cancel(TimerId id) override;
    void sync(const Task& task) override;
    bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }

    // Runs every task due now, including tasks they schedule for now. Returns how many ran.
    int runUntilIdle();
    // Moves virtual time forward by `seconds`, running each task at its due time (the clock shows
    // that time while it runs), then everything due at the end.
    int advance(double seconds);
    // Advances to the next pending task and runs it; false when nothing is pending.
    bool runNext();

    // Inspection for tests.
    std::size_t pendingCount() const;
    bool isPending(TimerId id) const;
    // Seconds until a pending item is due; negative when it is unknown.
    double dueIn(TimerId id) const;
    double toleranceOf(TimerId id) const;
    double intervalOf(TimerId id) const; // 0 for one-shot items

private:
    struct Item {
        TimerId id;
        double due;          // uptime
        double interval = 0; // > 0 for repeating timers
        double tolerance = 0;
        std::uint64_t seq;
        std::shared_ptr<Task> task;
    };
    TimerId schedule(double delay, double interval, double tolerance, Task task);
    bool popDue(double limit, Item& out);

    SimClock& clock_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::map<TimerId, Item> items_;
    TimerId nextId_ = 1;
    std::uint64_t nextSeq_ = 1;
};

// Background queues whose work a test controls. Inline mode (the default) runs each job at once
// on the caller's thread; held mode keeps jobs until the test releases them, so results can be
// made to arrive late (after a hold ended, say).
class SimQueues : public BackgroundQueues {
public:
    SimQueues();
    WorkQueue& global(QoS qos) override;
    std::unique_ptr<WorkQueue> serial(const std::string& label, QoS qos) override;
    // Its jobs are held and run inline like those of every other queue.
    std::unique_ptr<WorkQueue> concurrent(const std::string& label, unsigned width,
                                          QoS qos) override;

    void hold() { held_ = true; }
    // Back to inline mode; jobs already held stay held until released.
    void runInline() { held_ = false; }
    std::size_t heldCount() const;
    // Runs the oldest held job (and whatever it queues inline); false when none is held.
    bool releaseOne();
    // Runs held jobs until none is left.
    int releaseAll();
    // Labels of the serial queues made so far, in order.
    std::vector<std::string> serialLabels() const;

private:
    friend class SimWorkQueue;
    void submit(Task task);

    mutable std::mutex mutex_;
    bool held_ = false;
    std::deque<Task> heldJobs_;
    std::vector<std::string> labels_;
    std::unique_ptr<WorkQueue> userInitiated_, utility_;
};

} // namespace morvane::sim
