#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

using Pid = std::int32_t;

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

// An image the front end knows how to draw. The core only names it.
struct Icon {
    enum class Kind { none, application, own, symbol } kind = Kind::none;
    std::string ref; // bundle path for application, symbol name for symbol

    static Icon none() { return {}; }
    static Icon ofApplication(std::string bundlePath) {
        return {Kind::application, std::move(bundlePath)};
    }
    static Icon own() { return {Kind::own, {}}; }
    static Icon symbol(std::string name) { return {Kind::symbol, std::move(name)}; }
    bool operator==(const Icon&) const = default;
};

// A running application as seen at one moment. Liveness is asked of the workspace by pid.
struct RunningApp {
    Pid pid = 0;
    std::optional<std::string> bundleID;
    std::optional<std::string> name;       // localized display name
    std::optional<std::string> bundlePath; // file-system path of the bundle
    ActivationPolicy policy = ActivationPolicy::regular;

    Icon icon() const { return bundlePath ? Icon::ofApplication(*bundlePath) : Icon::none(); }
    bool operator==(const RunningApp&) const = default;
};

enum class WorkspaceEvent { activated, deactivated, launched, terminated };

// Running applications and the workspace. Main thread, except where a method says otherwise.
class Workspace {
public:
    virtual ~Workspace() = default;
    // The application that receives key presses now.
    virtual std::optional<RunningApp> frontmostApplication() const = 0;
    // Every running application, this program included, in the platform's order.
    virtual std::vector<RunningApp> runningApplications() const = 0;
    // All instances of one bundle. Safe on any thread.
    virtual std::vector<RunningApp> runningApplications(const std::string& bundleID) const = 0;
    // Safe on any thread.
    virtual bool isTerminated(Pid pid) const = 0;
    virtual bool isActive(Pid pid) const = 0;
    // A polite quit request; the application may ask to save or refuse. Returns at once.
    virtual void terminate(Pid pid) = 0;
    // Brings the application to the front.
    virtual void activate(Pid pid) = 0;
    // Launches (or reopens) the bundle with documents (file paths); the completion gets the
    // running application or an error text, on any thread. Safe on any thread.
    using OpenCompletion =
        std::function<void(std::optional<RunningApp> app, std::optional<std::string> error)>;
    virtual void openApplication(const std::string& bundlePath,
                                 const std::vector<std::string>& documents, bool activates,
                                 OpenCompletion completion) = 0;
    // Where an application with this bundle identifier is installed.
    virtual std::optional<std::string> pathForApplication(const std::string& bundleID) const = 0;
    // Opens a web address in the default browser.
    virtual bool openURL(const std::string& url) = 0;
    // Observers run on the main thread; the id lets the observer be removed.
    using Observer = std::function<void(WorkspaceEvent, const RunningApp&)>;
    virtual std::uint64_t observe(Observer observer) = 0;
    virtual void removeObserver(std::uint64_t id) = 0;
};

} // namespace morvane
