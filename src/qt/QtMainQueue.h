#pragma once

#include "platform/Scheduler.h"

#include <QObject>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

class QTimer;

namespace morvane {

// The main-queue port on Qt's event loop. Create it on the main thread after the application
// object; work posted from other threads keeps its per-thread order.
class QtMainQueue : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    void post(Task task) override;
    TimerId after(double seconds, Task task) override;
    TimerId every(double interval, double tolerance, Task task) override;
    TimerId afterWithTolerance(double seconds, double tolerance, Task task) override;
    void cancel(TimerId id) override;
    void sync(const Task& task) override;
    bool isMainThread() const override;

private:
    TimerId schedule(double seconds, double tolerance, bool repeating, Task task);
    void start(TimerId id, double seconds, double tolerance, bool repeating, Task task);
    bool takePending(TimerId id);

    // Runs the tasks posted to it; the parent and context of every timer.
    class Receiver : public QObject {
    public:
        bool event(QEvent* event) override;
    };

    Receiver context_;
    std::atomic<TimerId> nextId_{1};
    std::unordered_map<TimerId, QTimer*> timers_; // main thread only
    // Ids scheduled from other threads whose timer the main thread has not created yet; a cancel
    // before that removes the id, and the timer is then never started.
    std::mutex pendingMutex_;
    std::unordered_set<TimerId> pendingCreation_;
};

} // namespace morvane
