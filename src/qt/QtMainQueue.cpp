#include "qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>

#if defined(__SANITIZE_THREAD__)
#define MORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVANE_TSAN 1
#endif
#endif
#ifdef MORVANE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace morvane {

namespace {

// Qt is not built with ThreadSanitizer, so the lock that orders a post before its run is invisible
// to it; the queue declares exactly that order, one task at a time.
void handedOver([[maybe_unused]] void* task) {
#ifdef MORVANE_TSAN
    __tsan_release(task);
#endif
}

void takenOver([[maybe_unused]] void* task) {
#ifdef MORVANE_TSAN
    __tsan_acquire(task);
#endif
}

QEvent::Type taskEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

struct TaskEvent : QEvent {
    explicit TaskEvent(Task t) : QEvent(taskEventType()), task(std::move(t)) {}
    Task task;
};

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
    auto* event = new TaskEvent(std::move(task));
    handedOver(event);
    QCoreApplication::postEvent(&context_, event);
}

bool QtMainQueue::Receiver::event(QEvent* event) {
    takenOver(event); // before the event is read at all
    if (event->type() != taskEventType())
        return QObject::event(event);
    static_cast<TaskEvent*>(event)->task();
    return true;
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
    // Qt's coarse timers may be 5 % late; use them only when the caller allows at least that.
    const bool coarse = seconds > 0 && tolerance >= 0.05 * seconds;
    timer->setTimerType(coarse ? Qt::CoarseTimer : Qt::PreciseTimer);
    timer->setInterval(toMilliseconds(seconds));
    // Qt counts whole milliseconds, so a precise repeating timer re-arms itself for each tick
    // from the first one's time: a 60 Hz tick would otherwise run at 58.8 Hz (17 ms apart).
    const bool cadenced = repeating && !coarse && seconds > 0;
    timer->setSingleShot(!repeating || cadenced);
    timers_[id] = timer;
    // The first tick is due one period from now.
    auto next =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    QObject::connect(timer, &QTimer::timeout, &context_,
                     [this, id, repeating, cadenced, timer, next, period, task = std::move(task)] {
                         if (!repeating) {
                             auto it = timers_.find(id);
                             if (it == timers_.end())
                                 return;
                             it->second->deleteLater();
                             timers_.erase(it);
                         } else if (cadenced) {
                             // `next` holds the due time of the tick that fired. A short delay is
                             // made up by the next ticks; after a long stall the cadence starts
                             // again from now rather than firing a burst of stale ticks.
                             const auto now = std::chrono::steady_clock::now();
                             *next += period;
                             if (now - *next > std::chrono::milliseconds(100))
                                 *next = now;
                             const auto wait =
                                 std::chrono::ceil<std::chrono::milliseconds>(*next + period - now);
                             timer->start(
                                 static_cast<int>(std::max<std::int64_t>(0, wait.count())));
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
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // Signals when the posted task is destroyed, run or not: a queue torn down with the task
    // unrun must not leave the caller waiting.
    struct Signal {
        explicit Signal(std::shared_ptr<Done> s) : state(std::move(s)) {}
        Signal(const Signal&) = delete;
        Signal& operator=(const Signal&) = delete;
        std::shared_ptr<Done> state;
        ~Signal() {
            std::lock_guard lock(state->mutex);
            state->done = true;
            state->changed.notify_all();
        }
    };
    auto state = std::make_shared<Done>();
    post([&task, signal = std::make_shared<Signal>(state)] { task(); });
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->done; });
}

bool QtMainQueue::isMainThread() const {
    return QThread::currentThread() == context_.thread();
}

} // namespace morvane
