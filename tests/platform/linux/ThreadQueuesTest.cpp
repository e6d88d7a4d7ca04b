#include "platform/linux/ThreadQueues.h"

#include "support/Wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using namespace std::chrono_literals;

std::string threadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(ThreadQueuesTest, SerialQueueRunsInOrderOnOneNamedThreadAndDrainsWhenDestroyed) {
    ThreadQueues queues;
    auto queue = queues.serial("morvane.netstatus", QoS::utility);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::string name;
    // The first task blocks, so everything after it is still queued when the queue is destroyed.
    queue->async([&, opened] {
        opened.wait();
        name = threadName();
    });
    for (int i = 0; i < 1000; ++i)
        queue->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    gate.set_value();
    queue.reset();

    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[i], i);
    for (const auto& id : threads)
        ASSERT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(name, "morvane.netstat"); // the label cut to 15 characters
}

// Every task waits until `width` tasks run at the same time; a pool that runs fewer at once
// leaves them waiting until the (generous) deadline.
bool runsTogether(WorkQueue& queue, int width) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    std::atomic<int> met{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < width; ++i)
        queue.async([&] {
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            if (changed.wait_for(lock, 10s, [&] { return running >= width; }))
                ++met;
            ++finished;
            changed.notify_all();
        });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished.load() == width; });
    return met.load() == width;
}

TEST(ThreadQueuesTest, GlobalPoolsRunTasksConcurrently) {
    ThreadQueues queues;
    ASSERT_GE(ThreadQueues::poolSize(), 2u);
    const int width = static_cast<int>(ThreadQueues::poolSize());
    EXPECT_TRUE(runsTogether(queues.global(QoS::userInitiated), width));
    EXPECT_TRUE(runsTogether(queues.global(QoS::utility), width));
    EXPECT_NE(&queues.global(QoS::userInitiated), &queues.global(QoS::utility));
}

TEST(ThreadQueuesTest, ANamedConcurrentQueueRunsItsWidthAtOnceBesideTheGlobalPool) {
    ThreadQueues queues;
    auto queue = queues.concurrent("morvane.reopen", 6, QoS::userInitiated);
    // Five jobs block together on the named queue; the shared pool goes on meanwhile.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> started{0};
    std::string name;
    for (int i = 0; i < 5; ++i)
        queue->async([&, opened, i] {
            if (i == 0)
                name = threadName();
            ++started;
            opened.wait();
        });
    std::promise<void> shared;
    queues.global(QoS::userInitiated).async([&] { shared.set_value(); });
    EXPECT_EQ(shared.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(test::waitUntil("the five jobs started", [&] { return started.load() >= 5; }));
    EXPECT_EQ(started.load(), 5);
    gate.set_value();
    EXPECT_TRUE(runsTogether(*queue, 6));
    queue.reset();
    EXPECT_EQ(name, "morvane.reopen");
}

TEST(ThreadQueuesTest, PoolsFinishQueuedTasksBeforeTheyJoin) {
    std::atomic<int> done{0};
    {
        ThreadQueues queues;
        for (int i = 0; i < 500; ++i) {
            queues.global(QoS::utility).async([&] { ++done; });
            queues.global(QoS::userInitiated).async([&] { ++done; });
        }
    }
    EXPECT_EQ(done.load(), 1000);
}

} // namespace
} // namespace morvane
