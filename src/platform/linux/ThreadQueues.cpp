#include "platform/linux/ThreadQueues.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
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

// Tasks handed to worker threads; `threads` workers take them in order. On shutdown the workers
// finish what is queued before they leave.
class ThreadedQueue : public WorkQueue {
public:
    ThreadedQueue(const std::string& label, QoS qos, unsigned threads) {
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this, label, qos] {
                nameThisThread(label, qos);
                run();
            });
    }

    ~ThreadedQueue() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }

    void async(Task task) override {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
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

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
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

} // namespace morvane
