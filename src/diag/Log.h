#pragma once

#include "app/Tunables.h"
#include "platform/Platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace morvane {

// The event log: "events.log" in the log folder, one "<UTC timestamp> <message>" line per event,
// trimmed to its newest part when it passes logMaxBytes. Writing is queued on the serial "app.log"
// queue, so any thread may log without waiting for the disk.
//
// The log folder is the program's state folder ($XDG_STATE_HOME/morvane), a private folder of the
// user's (see PrivateFiles): the log, the crash log beside it and the harvested reports are never
// reached through a link, nor in a folder another user could have made. The preference "logDir"
// names the folder in use; an earlier version kept a folder under the temporary directory there,
// which is neither read nor moved now (anyone could have made or filled it), only replaced.
class Log {
public:
    // `tunables` belong to the main thread: the limit is read from them only on `main`'s thread
    // and remembered for writes from other threads. `folder` is the log folder, when it is not the
    // state folder (tests give one of their own).
    Log(Clock& clock, PreferencesStore& prefs, PrivateFiles& files, BackgroundQueues& queues,
        const MainQueue& main, const Tunables& tunables, std::filesystem::path folder = {});
    Log(Platform& platform, const Tunables& tunables, std::filesystem::path folder = {});
    // Writes every line already queued.
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Any thread; returns at once. The timestamp is the time of this call.
    void write(std::string message);

    // For messages logged once per run: true when the key was new (and is now taken).
    bool once(const std::string& key);

    // The log folder's path, settled on first use and fixed for the rest of the run (empty when
    // the home folder is unknown). Any thread.
    std::filesystem::path logDir();
    std::filesystem::path logFile() { return logDir() / "events.log"; }
    // The opened log folder; none when it cannot be used. Any thread; it lives as long as the log.
    PrivateFolder* folder();
    // Why the log cannot be written (the folder or the file refused, the last write failed); none
    // while it can. The folder and the file are tried when the folder is settled. Any thread.
    std::optional<std::string> problem();

    // Runs `task` on the log queue after every line queued so far; drain() waits for it too.
    // Any thread.
    void async(Task task);

    // Waits until every line and task queued so far is done. REQUIRES: the queues run their work
    // (a simulated queue that holds jobs would never let this return).
    void drain();

    // "2024-05-01T08:15:02Z": UTC, whole seconds (cut, not rounded).
    static std::string timestamp(double wallSeconds);

private:
    void writeLine(double time, std::int64_t maxBytes, const std::string& message);
    // Queues `task`, counted as pending until it has run.
    void enqueue(Task task);
    void settle();
    void setProblem(std::optional<std::string> problem);

    Clock& clock_;
    PreferencesStore& prefs_;
    PrivateFiles& files_;
    const MainQueue& main_;
    const Tunables& tunables_;
    const std::filesystem::path givenFolder_;

    std::atomic<std::int64_t> maxBytes_;
    std::mutex orderMutex_; // taking the time and queueing happen as one step

    std::once_flag dirOnce_;
    std::filesystem::path dir_;
    std::unique_ptr<PrivateFolder> folder_;

    std::mutex problemMutex_;
    std::optional<std::string> problem_;

    std::mutex onceMutex_;
    std::set<std::string, std::less<>> onceKeys_;

    std::mutex pendingMutex_;
    std::condition_variable pendingDone_;
    std::uint64_t pending_ = 0;

    // Last, so it is destroyed (and drained) while everything its tasks use still exists.
    std::unique_ptr<WorkQueue> queue_;
};

} // namespace morvane
