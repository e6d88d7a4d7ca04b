#pragma once

#include "platform/Workspace.h"
#include "sim/Faults.h"
#include "sim/SimAccessibility.h"
#include "sim/SimBundleInfo.h"
#include "sim/SimClock.h"
#include "sim/SimProcesses.h"
#include "sim/SimScheduler.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace morvane::sim {

class SimWorkspace;

// Scene handle of one simulated application:
// `auto safari = ws.app("com.apple.Safari").name("Safari").front();`.
// The name defaults to the last part of the bundle identifier and the bundle path to
// "/Applications/<name>.app" (it follows name() until path() is given).
class AppHandle {
public:
    AppHandle(SimWorkspace& ws, Pid pid) : ws_(&ws), pid_(pid) {}
    Pid pid() const { return pid_; }
    RunningApp info() const;
    operator RunningApp() const { return info(); }

    AppHandle& name(std::optional<std::string> name);
    AppHandle& path(std::optional<std::string> bundlePath);
    AppHandle& bundleID(std::optional<std::string> id);
    // "LSApplicationCategoryType" of its bundle, as SimBundleInfo answers it.
    AppHandle& category(std::string category);
    AppHandle& policy(ActivationPolicy policy);
    AppHandle& accessory() { return policy(ActivationPolicy::accessory); }
    // Makes it the frontmost application (observers see deactivated, then activated).
    AppHandle& front();
    // What a terminate request does: end at once (the default), end after some virtual time,
    // or nothing (the application refuses, or waits on a save sheet).
    AppHandle& quitsAtOnce();
    AppHandle& quitsAfter(double seconds);
    AppHandle& refusesToQuit();
    // The application ends now on its own.
    AppHandle& quit();
    bool isTerminated() const;

    // A window of this application in the simulated accessibility service.
    WindowBuilder window();
    // Its process in the simulated process table (named like the application).
    ProcessBuilder process();

private:
    SimWorkspace* ws_;
    Pid pid_;
};

// What opening a bundle path does: `ws.launches("/Applications/TextEdit.app").after(0.5)
// .windows(2, 1.0)`. Bundle identifier, name, category, policy and terminate behaviour default to
// those of the last application seen at that path.
class LaunchBuilder {
public:
    LaunchBuilder(SimWorkspace& ws, std::string path) : ws_(&ws), path_(std::move(path)) {}
    LaunchBuilder& bundleID(std::string id);
    LaunchBuilder& name(std::string name);
    LaunchBuilder& category(std::string category);
    LaunchBuilder& policy(ActivationPolicy policy);
    // The application shows up this long after the open request.
    LaunchBuilder& after(double seconds);
    // It shows this many untitled windows, this long after it showed up.
    LaunchBuilder& windows(int count, double afterAppearing = 0);
    // Runs at the open request with the new application and the documents it was asked to
    // open, to build its windows, processes, terminate behaviour, ...
    LaunchBuilder& then(std::function<void(AppHandle, const std::vector<std::string>&)> setup);

private:
    SimWorkspace* ws_;
    std::string path_;
};

// Running applications on the virtual clock. Liveness is evaluated lazily against the clock, so a
// background job that sleeps through it sees an application end or appear; workspace events reach
// the observers registered at the moment they happen, as main-queue tasks. When the frontmost
// application ends, no application is frontmost until one is activated.
//
// Unscripted openApplication: a running instance at that path is answered (and activated when
// asked); a path seen before relaunches a copy of that application at once; any other path
// fails. The completion always runs before openApplication returns. pathForApplication knows
// every bundle seen or installed.
class SimWorkspace : public Workspace {
public:
    SimWorkspace(SimClock& clock, SimMainQueue& main, Faults& faults, SimBundleInfo& bundle,
                 SimAccessibility& ax, SimProcesses& processes);

    std::optional<RunningApp> frontmostApplication() const override;
    std::vector<RunningApp> runningApplications() const override;
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override;
    bool isTerminated(Pid pid) const override;
    bool isActive(Pid pid) const override;
    void terminate(Pid pid) override;
    void activate(Pid pid) override;
    void openApplication(const std::string& bundlePath, const std::vector<std::string>& documents,
                         bool activates, OpenCompletion completion) override;
    std::optional<std::string> pathForApplication(const std::string& bundleID) const override;
    bool openURL(const std::string& url) override;
    std::uint64_t observe(Observer observer) override;
    void removeObserver(std::uint64_t id) override;

    // Scene: a running application (pid assigned from 501 unless given).
    AppHandle app(const std::string& bundleID);
    AppHandle app(const std::string& bundleID, Pid pid);
    // A handle for a pid seen before.
    AppHandle handle(Pid pid) { return {*this, pid}; }
    // No application is frontmost any more (observers see it deactivate).
    void clearFront();
    LaunchBuilder launches(const std::string& bundlePath);
    void launchFails(const std::string& bundlePath,
                     std::string error = "The application cannot be opened.");
    void install(const std::string& bundleID, const std::string& bundlePath);
    void uninstall(const std::string& bundleID);
    // True only for an application the workspace knows that has ended.
    bool hasEnded(Pid pid) const;
    std::size_t observerCount() const;

    // Records.
    struct OpenCall {
        std::string bundlePath;
        std::vector<std::string> documents;
        bool activates = false;
    };
    std::vector<Pid> terminateCalls() const;
    std::vector<Pid> activateCalls() const;
    std::vector<OpenCall> openCalls() const;
    std::vector<std::string> openedURLs() const;

private:
    friend class AppHandle;
    friend class LaunchBuilder;
    enum class Quit { atOnce, after, refuses };
    struct Record {
        RunningApp info;
        bool pathGiven = false;
        std::optional<std::string> category;
        double appearsAt = 0;
        std::optional<double> endsAt;
        Quit quit = Quit::atOnce;
        double quitDelay = 0;
        bool activateOnAppear = false;
        std::optional<Pid> replacedFront; // the front it replaced when it appeared
    };
    struct Script {
        std::optional<std::string> error;
        std::optional<std::string> bundleID, name, category;
        std::optional<ActivationPolicy> policy;
        double delay = 0;
        int windowCount = 0;
        double windowsAfter = 0;
        std::function<void(AppHandle, const std::vector<std::string>&)> setup;
    };

    static std::string lastPart(const std::string& bundleID);
    static std::optional<std::string> defaultPath(const RunningApp& info);
    bool aliveLocked(const Record& r, double now) const;
    // Applies the activations of applications that have appeared by now.
    void resolveLocked() const;
    std::optional<Pid> frontLocked() const;
    Pid newPidLocked();
    Pid addLocked(Record record);
    // Writes the record's identifier and category into the bundle information of its path.
    void publishLocked(const Record& r);
    void unpublishLocked(const Record& r);
    // Delivers an event, as a main-queue task, to the observers registered when it happens
    // (and still registered when the task runs), like a notification center.
    void publish(WorkspaceEvent event, Pid pid, double delay = 0);
    void deliver(WorkspaceEvent event, Pid pid, const std::vector<std::uint64_t>& ids);
    std::vector<std::uint64_t> observerIdsLocked() const;
    Record& rec(Pid pid);
    void endNowLocked(Record& r, Pid pid);

    SimClock& clock_;
    SimMainQueue& main_;
    Faults& faults_;
    SimBundleInfo& bundle_;
    SimAccessibility& ax_;
    SimProcesses& processes_;

    // Lock order: this lock is never held while calling into the accessibility service or the
    // process table (they ask hasEnded under their own locks), nor while observers, completions
    // or setups run.
    mutable std::mutex mutex_;
    mutable std::map<Pid, Record> apps_;
    std::vector<Pid> order_;
    mutable std::optional<Pid> front_;
    Pid nextPid_ = 501;
    std::map<std::string, Script> scripts_;
    std::map<std::string, std::string> installed_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;
    std::vector<Pid> terminates_, activates_;
    std::vector<OpenCall> opens_;
    std::vector<std::string> urls_;
};

} // namespace morvane::sim
