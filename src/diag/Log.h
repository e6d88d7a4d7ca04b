#pragma once

#include "app/Tunables.h"
#include "platform/Platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace morvane {

// The event log: "events.log" in the log folder, one "<UTC timestamp> <message>" line per event,
// trimmed to its newest part when it passes logMaxBytes. Writing is queued on the serial "app.log"
// queue, so any thread may log without waiting for the disk.
class Log {
public:
    // `tunables` belong to the main thread: the limit is read from them only on `main`'s thread
    // and remembered for writes from other threads. `tempDir` is where a new log folder is made.
    Log(Clock& clock, PreferencesStore& prefs, IdSource& ids, BackgroundQueues& queues,
        const MainQueue& main, const Tunables& tunables,
        std::filesystem::path tempDir = defaultTempDir());
    Log(Platform& platform, const Tunables& tunables,
        std::filesystem::path tempDir = defaultTempDir());
    // Writes every line already queued.
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Any thread; returns at once. The timestamp is the time of this call.
    void write(std::string message);

    // For messages logged once per run: true when the key was new (and is now taken).
    bool once(const std::string& key);

    // The log folder, settled on first use and fixed for the rest of the run. Any thread.
    std::filesystem::path logDir();
    std::filesystem::path logFile() { return logDir() / "events.log"; }

    // Runs `task` on the log queue after every line queued so far; drain() waits for it too.
    // Any thread.
    void async(Task task);

    // Waits until every line and task queued so far is done. REQUIRES: the queues run their work
    // (a simulated queue that holds jobs would never let this return).
    void drain();

    // "2024-05-01T08:15:02Z": UTC, whole seconds (cut, not rounded).
    static std::string timestamp(double wallSeconds);
    static std::filesystem::path defaultTempDir();

private:
    void writeLine(double time, std::int64_t maxBytes, const std::string& message);
    // Queues `task`, counted as pending until it has run.
    void enqueue(Task task);
    std::filesystem::path settleDir();

    Clock& clock_;
    PreferencesStore& prefs_;
    IdSource& ids_;
    const MainQueue& main_;
    const Tunables& tunables_;
    const std::filesystem::path tempDir_;

    std::atomic<std::int64_t> maxBytes_;
    std::mutex orderMutex_; // taking the time and queueing happen as one step

    std::once_flag dirOnce_;
    std::filesystem::path dir_;

    std::mutex onceMutex_;
    std::set<std::string, std::less<>> onceKeys_;

    std::mutex pendingMutex_;
    std::condition_variable pendingDone_;
    std::uint64_t pending_ = 0;

    // Last, so it is destroyed (and drained) while everything its tasks use still exists.
    std::unique_ptr<WorkQueue> queue_;
};

} // namespace morvane
