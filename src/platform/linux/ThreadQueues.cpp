#include "platform/linux/ThreadQueues.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace morvane {

namespace {

void nameThisThread(const std::string& label, QoS qos) {
    const std::string name = label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    // Utility work (log writes, hashing) should yield to the interface; a refusal is harmless.
    if (qos == QoS::utility)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 5);
}

// Tasks handed to worker threads; up to `threads` workers take them in order. A worker starts
// when a task finds none free, so a wide queue costs nothing until it is busy. On shutdown the
// workers finish what is queued before they leave.
class ThreadedQueue : public WorkQueue {
public:
    ThreadedQueue(std::string label, QoS qos, unsigned threads)
        : label_(std::move(label)), qos_(qos), limit_(std::max(threads, 1u)) {}

    ~ThreadedQueue() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // No worker starts once stopping_ is set, so the list no longer changes.
        for (auto& worker : workers_)
            worker.join();
    }

    void async(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
            if (!stopping_ && tasks_.size() > idle_ && workers_.size() < limit_)
                startWorker();
        }
        wake_.notify_one();
    }

private:
    // REQUIRES: mutex_ held.
    void startWorker() {
        try {
            workers_.emplace_back([this] {
                nameThisThread(label_, qos_);
                run();
            });
        } catch (const std::system_error&) {
            // Out of threads: the task waits for a worker that exists, or for the next async.
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty())
                return; // stopping, and nothing left to do
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr; // release captures before taking the lock again
            lock.lock();
        }
    }

    const std::string label_;
    const QoS qos_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::size_t idle_ = 0; // workers waiting for a task
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

unsigned ThreadQueues::poolSize() {
    return std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
}

ThreadQueues::ThreadQueues()
    : userInitiated_(std::make_unique<ThreadedQueue>("q.userInit", QoS::userInitiated, poolSize())),
      utility_(std::make_unique<ThreadedQueue>("q.utility", QoS::utility, poolSize())) {}

ThreadQueues::~ThreadQueues() = default;

WorkQueue& ThreadQueues::global(QoS qos) {
    return qos == QoS::utility ? *utility_ : *userInitiated_;
}

std::unique_ptr<WorkQueue> ThreadQueues::serial(const std::string& label, QoS qos) {
    return std::make_unique<ThreadedQueue>(label, qos, 1);
}

std::unique_ptr<WorkQueue> ThreadQueues::concurrent(const std::string& label, unsigned width,
                                                    QoS qos) {
    return std::make_unique<ThreadedQueue>(label, qos, width);
}

} // namespace morvane
