#pragma once

#include "platform/linux/ReleaseCheck.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace morvane {

// How much a release archive may unpack to.
struct UnpackLimits {
    std::uintmax_t maxEntryBytes = 256ull << 20;
    std::uintmax_t maxTotalBytes = 1ull << 30;
    std::uintmax_t maxEntries = 20000;
};

// An archive's regular files (hard links included) by their path inside the tree, with sizes.
using ArchiveFileSizes = std::map<std::string, std::uintmax_t>;

// Unpacks a downloaded release: a tar archive, plain or compressed with gzip or xz.
//
// Only directories, regular files, hard links to files of the same archive and symbolic links
// that stay inside the tree are written. A link's target is followed lexically, component by
// component through the links the tree holds (as a path lookup would, at most 40 links deep),
// so a link is refused when it leads out, whether or not what it names exists. The archive is
// refused whole for an absolute path, a ".." component, such a link, a path through a link, a
// device, FIFO or socket, a setuid or setgid file (refused rather than stripped: a release never
// needs one), an entry twice, and anything above the limits. Modes and times are kept, less any
// group or other write permission and the sticky bit, and folders the archive does not list are
// made 0755, so nothing unpacked is writable by another user whatever the archive or the umask
// says; owners are not kept.
//
// A write, close or sync that fails (a full disk, a quota) fails the unpack with the system's
// reason, and every regular file must have the size its entry names: a tree that is not whole is
// never handed on.
//
// The tree is unpacked into a fresh hidden folder beside `into` and renamed to `into` only when
// every entry passed and the tree is synced to disk, so `into` is either absent or whole; a refused
// unpack removes the hidden folder, an interrupted one leaves it (".<name>.unpack-XXXXXX") for the
// caller's clean-up of its work folder. `into` must not exist yet; its parent must.
//
// It blocks until done; the extraction runs on a thread of its own with a current folder of its
// own, so other threads' relative paths are unaffected and unpacks may run side by side.
class ReleaseArchive {
public:
    // The archive read from an open, seekable descriptor, from its start (the descriptor is
    // neither re-opened nor closed; its offset moves), so what is unpacked is the very file that
    // was checked.
    static ReleaseCheck unpack(int archive, const std::filesystem::path& into,
                               const UnpackLimits& limits = {});
    // The archive opened by path, then as above.
    static ReleaseCheck unpack(const std::filesystem::path& archive,
                               const std::filesystem::path& into, const UnpackLimits& limits = {});
    // The sizes of an open archive's files, read from its start; none when it cannot be read.
    static std::optional<ArchiveFileSizes> fileSizes(int archiveFd);

    static constexpr const char* kUnreadable =
        "The downloaded update is not a readable archive, so it was not installed.";
    static constexpr const char* kOutsideFolder =
        "The update contains a file outside its folder, so it was not installed.";
    static constexpr const char* kLinkOutside =
        "The update contains a link that leads outside its folder, so it was not installed.";
    static constexpr const char* kThroughLink =
        "The update places a file behind a link, so it was not installed.";
    static constexpr const char* kSpecialFile =
        "The update contains a device, pipe or socket, so it was not installed.";
    static constexpr const char* kPrivileged =
        "The update contains a file that would run with raised privileges, so it was not "
        "installed.";
    static constexpr const char* kDuplicate =
        "The update contains the same file twice, so it was not installed.";
    static constexpr const char* kTooLarge =
        "The update unpacks to more than the allowed size, so it was not installed.";
    static constexpr const char* kTooManyFiles =
        "The update contains more files than allowed, so it was not installed.";
    static constexpr const char* kUnpackFailed = "Could not unpack the update.";
    // kUnpackFailed with the system's reason: "Could not unpack the update: No space left on
    // device."
    static std::string unpackFailed(int error);
};

} // namespace morvane
