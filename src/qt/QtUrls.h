#pragma once

#include "platform/Workspace.h"

#include <string>

namespace morvane {

// A workspace that opens web addresses with the desktop's browser (QDesktopServices) and leaves
// everything else to the workspace it wraps. Only http and https addresses with a host are
// opened: the addresses come from the server (release pages, the privacy page), and another
// scheme could start any program that claims it. The one exception is the program's own help
// page (a file of its own, fixed when it was built), opened exactly as given. Main thread, like
// Qt's services.
class QtUrlWorkspace : public Workspace {
public:
    explicit QtUrlWorkspace(Workspace& inner, std::string ownPage = {})
        : inner_(inner), ownPage_(std::move(ownPage)) {}

    bool openURL(const std::string& url) override;

    std::optional<RunningApp> frontmostApplication() const override {
        return inner_.frontmostApplication();
    }
    std::vector<RunningApp> runningApplications() const override {
        return inner_.runningApplications();
    }
    std::vector<RunningApp> runningApplications(const std::string& bundleID) const override {
        return inner_.runningApplications(bundleID);
    }
    bool isTerminated(Pid pid) const override { return inner_.isTerminated(pid); }
    bool isActive(Pid pid) const override { return inner_.isActive(pid); }
    void terminate(Pid pid) override { inner_.terminate(pid); }
    void activate(Pid pid) override { inner_.activate(pid); }
    void openApplication(const std::string& bundlePath, const std::vector<std::string>& documents,
                         bool activates, OpenCompletion completion) override {
        inner_.openApplication(bundlePath, documents, activates, std::move(completion));
    }
    std::optional<std::string> pathForApplication(const std::string& bundleID) const override {
        return inner_.pathForApplication(bundleID);
    }
    std::uint64_t observe(Observer observer) override {
        return inner_.observe(std::move(observer));
    }
    void removeObserver(std::uint64_t id) override { inner_.removeObserver(id); }

private:
    Workspace& inner_;
    std::string ownPage_;
};

} // namespace morvane
