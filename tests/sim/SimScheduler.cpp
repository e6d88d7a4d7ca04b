#include "sim/SimScheduler.h"

#include <limits>

namespace morvane::sim {

TimerId SimMainQueue::schedule(double delay, double interval, double tolerance, Task task) {
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    items_[id] = Item{id,         clock_.uptime() + std::max(delay, 0.0), interval, tolerance,
                      nextSeq_++, std::make_shared<Task>(std::move(task))};
    return id;
}

void SimMainQueue::post(Task task) {
    schedule(0, 0, 0, std::move(task));
}

TimerId SimMainQueue::after(double seconds, Task task) {
    return schedule(seconds, 0, 0, std::move(task));
}

TimerId SimMainQueue::every(double interval, double tolerance, Task task) {
    // A repeating timer needs a positive interval or it would spin at one instant forever.
    return schedule(interval, std::max(interval, 1e-6), tolerance, std::move(task));
}

TimerId SimMainQueue::afterWithTolerance(double seconds, double tolerance, Task task) {
    return schedule(seconds, 0, tolerance, std::move(task));
}

void SimMainQueue::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    items_.erase(id);
}

void SimMainQueue::sync(const Task& task) {
    // Jobs of the simulated background queues run on the test's thread, which is the main one.
    task();
}

bool SimMainQueue::popDue(double limit, Item& out) {
    std::lock_guard lock(mutex_);
    const Item* best = nullptr;
    for (const auto& [id, item] : items_) {
        if (item.due > limit)
            continue;
        if (!best || item.due < best->due || (item.due == best->due && item.seq < best->seq))
            best = &item;
    }
    if (!best)
        return false;
    out = *best;
    if (best->interval > 0) {
        // The repeating timer stays scheduled for its next fire; cancel() from its body removes it.
        auto& again = items_[best->id];
        again.due = best->due + best->interval;
        again.seq = nextSeq_++;
    } else {
        items_.erase(best->id);
    }
    return true;
}

int SimMainQueue::runUntilIdle() {
    int ran = 0;
    Item item;
    while (popDue(clock_.uptime(), item)) {
        (*item.task)();
        ++ran;
    }
    return ran;
}

int SimMainQueue::advance(double seconds) {
    const double end = clock_.uptime() + seconds;
    int ran = 0;
    Item item;
    while (popDue(end, item)) {
        if (item.due > clock_.uptime())
            clock_.advance(item.due - clock_.uptime());
        (*item.task)();
        ++ran;
    }
    // Background sleeps inside tasks may already have carried the clock past the end.
    if (clock_.uptime() < end)
        clock_.advance(end - clock_.uptime());
    return ran + runUntilIdle();
}

bool SimMainQueue::runNext() {
    Item item;
    if (!popDue(std::numeric_limits<double>::infinity(), item))
        return false;
    if (item.due > clock_.uptime())
        clock_.advance(item.due - clock_.uptime());
    (*item.task)();
    return true;
}

std::size_t SimMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

bool SimMainQueue::isPending(TimerId id) const {
    std::lock_guard lock(mutex_);
    return items_.count(id) != 0;
}

double SimMainQueue::dueIn(TimerId id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? -1.0 : it->second.due - clock_.uptime();
}

double SimMainQueue::toleranceOf(TimerId id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? 0.0 : it->second.tolerance;
}

double SimMainQueue::intervalOf(TimerId id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? 0.0 : it->second.interval;
}

class SimWorkQueue : public WorkQueue {
public:
    explicit SimWorkQueue(SimQueues& owner) : owner_(owner) {}
    void async(Task task) override { owner_.submit(std::move(task)); }

private:
    SimQueues& owner_;
};

SimQueues::SimQueues()
    : userInitiated_(std::make_unique<SimWorkQueue>(*this)),
      utility_(std::make_unique<SimWorkQueue>(*this)) {}

WorkQueue& SimQueues::global(QoS qos) {
    return qos == QoS::userInitiated ? *userInitiated_ : *utility_;
}

std::unique_ptr<WorkQueue> SimQueues::serial(const std::string& label, QoS) {
    std::lock_guard lock(mutex_);
    labels_.push_back(label);
    return std::make_unique<SimWorkQueue>(*this);
}

std::unique_ptr<WorkQueue> SimQueues::concurrent(const std::string&, unsigned, QoS) {
    return std::make_unique<SimWorkQueue>(*this);
}

void SimQueues::submit(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (held_) {
            heldJobs_.push_back(std::move(task));
            return;
        }
    }
    task();
}

std::size_t SimQueues::heldCount() const {
    std::lock_guard lock(mutex_);
    return heldJobs_.size();
}

bool SimQueues::releaseOne() {
    Task job;
    {
        std::lock_guard lock(mutex_);
        if (heldJobs_.empty())
            return false;
        job = std::move(heldJobs_.front());
        heldJobs_.pop_front();
    }
    job();
    return true;
}

int SimQueues::releaseAll() {
    int n = 0;
    while (releaseOne())
        ++n;
    return n;
}

std::vector<std::string> SimQueues::serialLabels() const {
    std::lock_guard lock(mutex_);
    return labels_;
}

} // namespace morvane::sim
