#pragma once

#include "platform/Scheduler.h"

#include <memory>

namespace morvane {

// Background queues on plain threads: one concurrent pool per priority class and a thread per
// serial queue. Destroying a queue (or the pools) runs every task already queued, then joins, so
// work handed over just before exit (log lines, say) is not lost.
class ThreadQueues : public BackgroundQueues {
public:
    ThreadQueues();
    ~ThreadQueues() override;
    ThreadQueues(const ThreadQueues&) = delete;
    ThreadQueues& operator=(const ThreadQueues&) = delete;

    WorkQueue& global(QoS qos) override;
    // The queue's thread carries the label as its name (cut to the 15 characters Linux allows).
    // REQUIRES: the returned queue is not destroyed by one of its own tasks.
    std::unique_ptr<WorkQueue> serial(const std::string& label, QoS qos) override;
    // Threads named by the label are started as tasks need them, up to `width`.
    std::unique_ptr<WorkQueue> concurrent(const std::string& label, unsigned width,
                                          QoS qos) override;

    // Threads in each global pool.
    static unsigned poolSize();

private:
    std::unique_ptr<WorkQueue> userInitiated_;
    std::unique_ptr<WorkQueue> utility_;
};

} // namespace morvane
