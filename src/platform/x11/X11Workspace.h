#pragma once

#include "platform/Lifeline.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "platform/x11/X11Grouping.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace morvane {

class DesktopEntries;
namespace x11apps {
class Server;
}

// How the workspace is set up.
struct X11WorkspaceOptions {
    std::string display; // the DISPLAY variable when empty
    // This program as the list shows it (its pid is filled in): its identity is its own, not
    // whatever desktop entry its window class happens to match.
    RunningApp self;
    double roundTripSec = 0.3;
    // How long a launch waits for the new process to show a window before it completes with
    // what is known of it.
    double launchWaitSec = 10;
};

// The running applications of an X11 desktop: the window manager's client list grouped by
// process, each named by its desktop entry, the frontmost one from the active window, and the
// polite quit, activation and launching.
//
// A thread of its own ("morvane.apps") owns a connection of its own: it watches the root window's
// properties, the manager's check window and, through pidfds, the processes it lists, and keeps a
// snapshot that the queries read. So no query waits for the X server (a server held by another
// client's grab cannot stall the main thread), and the queries agree with the notifications,
// which are posted to the main queue after the snapshot changed. A burst of property changes is
// one re-read: the thread reads every queued event before it looks again.
//
// Without a window manager the root's mapped children stand for the client list and the input
// focus (walked up to the root's child) for the active window. A manager that has exited leaves
// its properties behind; its check window is validated, so they are never believed.
//
// An application stays listed from its first window until its process exits, also while it has
// no window open; only then is it "terminated". Processes whose windows are all docks or
// desktops (panels, a desktop's icons) are listed as accessories: they are the desktop itself.
class X11Workspace final : public Workspace {
public:
    using OpenURL = std::function<bool(const std::string&)>;

    // Connects and reads the first snapshot (bounded by the round trip); none when the display
    // cannot be reached. `entries` outlives the workspace; `openURL` is what openURL does.
    static std::unique_ptr<X11Workspace> open(MainQueue& main, DesktopEntries& entries,
                                              OpenURL openURL, X11WorkspaceOptions options = {});
    ~X11Workspace() override;
    X11Workspace(const X11Workspace&) = delete;
    X11Workspace& operator=(const X11Workspace&) = delete;

    // These read the snapshot: safe on any thread, and they never wait for the server.
    std::optional<RunningApp> frontmostApplication() const override;
    std::vector<RunningApp> runningApplications() const override;
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override;
    // From /proc: gone, or a zombie.
    bool isTerminated(Pid pid) const override;
    bool isActive(Pid pid) const override;

    // WM_DELETE_WINDOW, once, to each of the pid's windows that takes it and is no dialog of
    // another: the application's own close, with its own save prompts. Never a signal, and
    // never _NET_CLOSE_WINDOW (managers may kill the client for it). Returns at once.
    void terminate(Pid pid) override;
    // _NET_ACTIVE_WINDOW for the pid's front window, which also restores a minimised one.
    void activate(Pid pid) override;
    // A desktop entry's path is launched through GIO (its Exec field codes place the
    // documents); any other path is a program started directly with the documents as its
    // arguments. The completion runs on the workspace's thread once the process shows a
    // window, or after the launch wait with what is known of it, or with the error.
    void openApplication(const std::string& bundlePath, const std::vector<std::string>& documents,
                         bool activates, OpenCompletion completion) override;
    std::optional<std::string> pathForApplication(const std::string& bundleID) const override;
    bool openURL(const std::string& url) override;
    std::uint64_t observe(Observer observer) override;
    void removeObserver(std::uint64_t id) override;

    // How long the last re-read of the server took, for the figures.
    std::chrono::steady_clock::duration lastRefreshTime() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Launch {
        std::optional<Pid> pid;
        RunningApp known;
        std::set<Pid> before; // running when it was asked for, for a launch that names no pid
        bool activates = false;
        Clock::time_point deadline;
        OpenCompletion completion;
    };
    // A polite quit the server has not taken yet (it was held by another client's grab).
    struct PendingClose {
        Pid pid;
        Clock::time_point until;
    };
    struct Event {
        WorkspaceEvent kind;
        RunningApp app;
    };

    X11Workspace(MainQueue& main, DesktopEntries& entries, OpenURL openURL,
                 X11WorkspaceOptions options);
    void run();
    void post(std::function<void()> request);
    // Runs what other threads asked for; whether there was anything.
    bool runRequests();
    // Reads the server again and publishes the snapshot; `announce` posts what changed.
    void refresh(bool announce);
    // Watches the new processes' exits; answers those gone already.
    std::set<Pid> watchExits(const std::vector<Pid>& pids);
    void processExited(Pid pid);
    void publish(std::vector<Event> events);
    void startLaunch(const std::string& bundlePath, const std::vector<std::string>& documents,
                     bool activates, OpenCompletion completion);
    // Completes the launches whose application showed up, ended or ran out of time; whether
    // any was completed (and so may have talked to the server).
    bool settleLaunches();
    void sendCloses();
    int pollTimeoutMs() const;
    static int openPidfd(Pid pid);

    MainQueue& main_;
    DesktopEntries& entries_;
    OpenURL openURL_;
    X11WorkspaceOptions options_;
    Lifeline life_;
    Lifeline::Watch watch_;

    // The snapshot the queries read.
    mutable std::mutex snapshotLock_;
    std::vector<RunningApp> apps_;
    std::optional<Pid> front_;
    Clock::duration refreshTime_{};

    // Requests for the thread, and the eventfd that wakes it for them.
    std::mutex requestLock_;
    std::deque<std::function<void()>> requests_;
    int wake_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    // Only the thread touches these (and open(), before the thread starts).
    std::unique_ptr<x11apps::Server> server_;
    bool managed_ = false;
    x11apps::Naming naming_;
    x11apps::Memory memory_;
    std::map<Pid, int> pidfds_; // of every known process but this one; -1 without a pidfd
    std::map<Pid, std::vector<std::uint32_t>> windowsOf_; // front first
    std::optional<Pid> lastFront_;
    std::vector<Launch> launches_;
    std::vector<int> children_; // pidfds of programs started here, to reap them
    std::vector<PendingClose> closes_;
    Clock::time_point closeRetryAt_{};
    bool dirty_ = true;
    Clock::time_point retryAt_{};

    // The main thread's.
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;
};

} // namespace morvane
