#include "qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <cmath>

namespace morvane {

namespace {

int toMilliseconds(double seconds) {
    if (!(seconds > 0))
        return 0;
    return static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2.0e9));
}

} // namespace

QtMainQueue::QtMainQueue() = default;

QtMainQueue::~QtMainQueue() {
    for (auto& [id, timer] : timers_)
        delete timer;
}

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
}

TimerId QtMainQueue::after(double seconds, Task task) {
    return schedule(seconds, 0, false, std::move(task));
}

TimerId QtMainQueue::every(double interval, double tolerance, Task task) {
    return schedule(interval, tolerance, true, std::move(task));
}

TimerId QtMainQueue::afterWithTolerance(double seconds, double tolerance, Task task) {
    return schedule(seconds, tolerance, false, std::move(task));
}

TimerId QtMainQueue::schedule(double seconds, double tolerance, bool repeating, Task task) {
    const TimerId id = nextId_.fetch_add(1);
    if (isMainThread()) {
        start(id, seconds, tolerance, repeating, std::move(task));
    } else {
        {
            std::lock_guard lock(pendingMutex_);
            pendingCreation_.insert(id);
        }
        post([this, id, seconds, tolerance, repeating, task = std::move(task)]() mutable {
            if (takePending(id))
                start(id, seconds, tolerance, repeating, std::move(task));
        });
    }
    return id;
}

bool QtMainQueue::takePending(TimerId id) {
    std::lock_guard lock(pendingMutex_);
    return pendingCreation_.erase(id) != 0;
}

void QtMainQueue::start(TimerId id, double seconds, double tolerance, bool repeating, Task task) {
    auto* timer = new QTimer(&context_);
    timer->setSingleShot(!repeating);
    // Qt's coarse timers may be 5 % late; use them only when the caller allows at least that.
    const bool coarse = seconds > 0 && tolerance >= 0.05 * seconds;
    timer->setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
    timer->setInterval(toMilliseconds(seconds));
    timers_[id] = timer;
    QObject::connect(timer, &QTimer::timeout, &context_,
                     [this, id, repeating, task = std::move(task)] {
                         if (!repeating) {
                             auto it = timers_.find(id);
                             if (it == timers_.end())
                                 return;
                             it->second->deleteLater();
                             timers_.erase(it);
                         }
                         task();
                     });
    timer->start();
}

void QtMainQueue::cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        takePending(id);
        return;
    }
    it->second->stop();
    // The timer may be the one whose timeout is running right now.
    it->second->deleteLater();
    timers_.erase(it);
}

void QtMainQueue::sync(const Task& task) {
    if (isMainThread()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(
        &context_, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    return QThread::currentThread() == context_.thread();
}

} // namespace morvane
