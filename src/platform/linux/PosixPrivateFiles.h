#pragma once

#include "platform/PrivateFiles.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace morvane {

// $XDG_STATE_HOME/morvane when XDG_STATE_HOME is an absolute path (a relative one is ignored, as
// the base-directory rules require), else ~/.local/state/morvane; empty when the home folder is
// unknown.
std::filesystem::path stateFolder();

// A private folder held by a checked descriptor (see PrivateFolder). The last part of its path is
// never followed as a link; the parts above it are the user's own tree and are followed.
class PosixPrivateFolder : public PrivateFolder {
public:
    struct Options {
        // Make the folder (0700, and its missing parents 0700) when it is missing.
        bool make = true;
        // A folder of this user's that others may enter is narrowed to 0700; else it is refused.
        bool narrow = true;
    };

    // Opens `folder` and checks it on its descriptor: a folder, not a link, owned by this user,
    // without the sticky bit, and (after narrowing) without access for group or others. None, with
    // the reason in `why`, when it is not.
    static std::unique_ptr<PosixPrivateFolder> open(const std::filesystem::path& folder,
                                                    std::string& why, Options options);
    static std::unique_ptr<PosixPrivateFolder> open(const std::filesystem::path& folder,
                                                    std::string& why) {
        return open(folder, why, Options{});
    }
    ~PosixPrivateFolder() override;
    PosixPrivateFolder(const PosixPrivateFolder&) = delete;
    PosixPrivateFolder& operator=(const PosixPrivateFolder&) = delete;

    // The checked descriptor. It changes only when append() makes a removed folder again.
    int descriptor() const;
    // A path that reaches `name` in the folder through the checked descriptor:
    // "/proc/self/fd/<descriptor>/<name>", short whatever the folder's own path (a socket's
    // address holds at most 107 bytes), and valid in this process only, while the folder is held.
    // The folder's own path joined with `name` when /proc does not show the descriptor.
    std::string pathThroughDescriptor(const std::string& name) const;
    // Opens the file `name` with `flags` (O_CREAT makes a missing one 0600; O_TRUNC is not
    // allowed, truncate after the checks): never through a link, only a regular file of this user
    // with one name, narrowed to 0600. The descriptor (the caller closes it), or -1 and `why`.
    int openFile(const std::string& name, int flags, std::string& why);

    const std::filesystem::path& path() const override { return path_; }
    std::optional<std::uint64_t> append(const std::string& name, std::string_view bytes,
                                        std::string& why) override;
    std::optional<std::string> tail(const std::string& name, std::uint64_t maxBytes) override;
    bool replace(const std::string& name, std::string_view bytes, std::string& why) override;
    std::vector<std::string> files() override;
    bool copyIn(const std::filesystem::path& from, const std::string& name) override;
    std::unique_ptr<PrivateFolder> folder(const std::string& name, bool make,
                                          std::string& why) override;

private:
    PosixPrivateFolder(std::filesystem::path path, int fd, Options options);
    int openFileLocked(const std::string& name, int flags, std::string& why);
    // The folder was removed while it was held: open (make) it again by its path.
    bool reopenIfGone();

    const std::filesystem::path path_;
    const Options options_;
    mutable std::mutex mutex_;
    int fd_;
};

class PosixPrivateFiles : public PrivateFiles {
public:
    std::filesystem::path stateFolder() const override { return morvane::stateFolder(); }
    std::unique_ptr<PrivateFolder> open(const std::filesystem::path& folder,
                                        std::string& why) override {
        return PosixPrivateFolder::open(folder, why);
    }
};

} // namespace morvane
