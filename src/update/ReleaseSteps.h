#pragma once

#include "update/Updater.h"

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// What differs between systems in an update: how a downloaded release is checked and staged, and
// how a staged one is put in place and started. The Updater keeps the feed, the download and its
// checksum, the progress window, the counters, the log lines and the failure alerts.
//
// stage and stillGenuine run on the HTTP client's thread or a background queue, so an
// implementation holds nothing that is not safe to use from there.
class ReleaseSteps {
public:
    virtual ~ReleaseSteps() = default;

    // Empty when this copy installs updates itself. Otherwise the sentence the offer adds (with a
    // leading space), and the offer opens the release page instead.
    virtual std::string cannotInstall() const = 0;
    // The release feed's path on the update server.
    virtual std::string feedPath() const = 0;
    // The name a download is given in its work folder.
    virtual std::string downloadName() const = 0;

    struct Folder {
        std::filesystem::path path; // empty: the temporary folder
        std::string failure;        // when no folder can be had
    };
    // The folder that downloads and work folders go in, made if missing and this user's alone.
    // Main thread.
    virtual Folder workParent() const { return {}; }

    struct Staging {
        std::optional<std::filesystem::path> staged; // the staged program
        std::string failure;                         // when none
    };
    // `download`, inside the fresh work folder `work`, has matched the feed's checksum: check the
    // rest and stage the program in `work`. A failure may leave files in `work`; the caller
    // removes the folder.
    virtual Staging stage(const std::filesystem::path& download, const std::filesystem::path& work,
                          const Updater::Release& release) const = 0;
    // Whether a copy staged earlier (a prefetched one) still passes the checks.
    virtual bool stillGenuine(const Updater::Staged& staged) const = 0;

    struct Installing {
        std::string destination; // where the new version goes, for the log
        std::string failure;     // empty: under way, and the program is to end now
    };
    // Main thread. Puts the staged copy in place, or starts an installer that does once this
    // process has ended, and arranges for the new version to start after this one.
    virtual Installing install(const Updater::Staged& staged) const = 0;
};

} // namespace morvane
