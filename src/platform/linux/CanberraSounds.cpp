#include "platform/linux/CanberraSounds.h"

#include <atomic>
#include <canberra.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace morvane {

// What the caller and the worker share; the worker keeps it alive after the caller has gone.
struct CanberraSounds::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::string> pending; // the next event to start
    bool stopping = false;
    bool destroying = false; // the worker is letting go of the sound context
    bool finished = false;   // and has
    std::condition_variable done;
    std::atomic<bool> failed{false};
};

namespace {

constexpr std::uint32_t kSoundId = 1;
// How long the end of the program waits for the worker to reach the end of its work (a worker
// inside a play call that a stuck server holds is left behind), and then for it to let go of the
// sound system.
constexpr auto kStopWait = std::chrono::seconds(1);
constexpr auto kDestroyWait = std::chrono::seconds(5);

void work(const std::shared_ptr<CanberraSounds::Shared>& shared) {
    ca_context* context = nullptr;
    bool opened = false;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stopping || shared->pending; });
        if (shared->stopping)
            break;
        const std::string event = *shared->pending;
        shared->pending.reset();
        lock.unlock();
        // Opened on first use, here, because opening may wait for a sound server too.
        if (!opened) {
            opened = ca_context_create(&context) == CA_SUCCESS &&
                     ca_context_set_driver(context, "pulse") == CA_SUCCESS &&
                     ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Morvane",
                                             nullptr) == CA_SUCCESS &&
                     ca_context_open(context) == CA_SUCCESS;
        }
        const bool played = opened && ca_context_play(context, 0, CA_PROP_EVENT_ID, event.c_str(),
                                                      CA_PROP_EVENT_DESCRIPTION,
                                                      "An application quit", nullptr) == CA_SUCCESS;
        if (!played)
            shared->failed = true;
        lock.lock();
        if (shared->failed)
            break;
    }
    shared->destroying = true;
    shared->done.notify_all();
    lock.unlock();
    // Destroying would wait until the sounds started have been played out; the program is
    // ending, so they are stopped first.
    if (context) {
        ca_context_cancel(context, kSoundId);
        ca_context_destroy(context);
    }
    lock.lock();
    shared->finished = true;
    shared->done.notify_all();
}

} // namespace

CanberraSounds::CanberraSounds() : shared_(std::make_shared<Shared>()), worker_(work, shared_) {}

CanberraSounds::~CanberraSounds() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_one();
    // A process that exits while the sound system still runs on another thread can crash in
    // its teardown, so the worker is awaited: briefly while it is inside a play call, then for as
    // long as the sound system takes to stop.
    shared_->done.wait_for(lock, kStopWait, [&] { return shared_->destroying; });
    const bool finished = shared_->destroying && shared_->done.wait_for(lock, kDestroyWait, [&] {
        return shared_->finished;
    });
    lock.unlock();
    if (finished)
        worker_.join();
    else
        worker_.detach();
}

std::string CanberraSounds::eventFor(const std::string& name) {
    return name == "Pop" ? "complete" : name;
}

bool CanberraSounds::play(const std::string& name) {
    if (shared_->failed)
        return false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->pending = eventFor(name);
    }
    shared_->wake.notify_one();
    return true;
}

} // namespace morvane
