#include "platform/linux/CanberraSounds.h"

#include <atomic>
#include <canberra.h>
#include <condition_variable>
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
    std::atomic<bool> failed{false};
};

namespace {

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
    lock.unlock();
    // Destroying waits until the sounds that were started have been played out.
    if (context)
        ca_context_destroy(context);
}

} // namespace

CanberraSounds::CanberraSounds() : shared_(std::make_shared<Shared>()) {
    std::thread(work, shared_).detach();
}

CanberraSounds::~CanberraSounds() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake.notify_one();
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
