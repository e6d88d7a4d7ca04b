#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A folder of this user's own that nobody else may enter, and the files in it: the event log,
// the crash log and the harvested crash reports. The adapter holds the folder by a descriptor it
// checked (a folder, not a link, owned by this user, no access for group or others) and reaches
// every file relative to that descriptor without following a link, so no other user can steer a
// write, a change of mode or a read to a file of their choosing. A file is used only when it is a
// regular file of this user with no other name; one made here is 0600 and one found with another
// mode is narrowed to 0600 through its own descriptor. Failures are values (false, none), with
// the reason in `why` where there is one. Any thread: the adapter serialises the calls.
class PrivateFolder {
public:
    virtual ~PrivateFolder() = default;
    // Where it is, for messages and for the crash hooks.
    virtual const std::filesystem::path& path() const = 0;
    // Appends `bytes` to the file `name`, made when it is missing; the file's size afterwards.
    // A folder removed while it was held is made again first.
    virtual std::optional<std::uint64_t> append(const std::string& name, std::string_view bytes,
                                                std::string& why) = 0;
    // The file's last `maxBytes` bytes (all of a shorter file); none when it cannot be read.
    virtual std::optional<std::string> tail(const std::string& name, std::uint64_t maxBytes) = 0;
    // Makes `bytes` the whole file in one step: a temporary file beside it, renamed over it.
    virtual bool replace(const std::string& name, std::string_view bytes, std::string& why) = 0;
    // The names of the regular files in it, in no particular order.
    virtual std::vector<std::string> files() = 0;
    // Copies the regular file `from` (not read through a link) in as `name`; a file of that
    // name already here is kept, and the answer is false.
    virtual bool copyIn(const std::filesystem::path& from, const std::string& name) = 0;
    // A folder inside this one, checked as this one was; with `make`, made when it is missing.
    virtual std::unique_ptr<PrivateFolder> folder(const std::string& name, bool make,
                                                  std::string& why) = 0;
};

// Opens the private folders.
class PrivateFiles {
public:
    virtual ~PrivateFiles() = default;
    // Where the program keeps its state other than the settings: $XDG_STATE_HOME/morvane
    // (~/.local/state/morvane when XDG_STATE_HOME is unset); empty when the home folder is unknown.
    virtual std::filesystem::path stateFolder() const = 0;
    // Opens the folder, making it and its missing parents (0700) when it is missing. A folder of
    // this user's that others may enter is narrowed to 0700 through its descriptor; a link, a
    // file, another user's folder or a shared sticky folder (/tmp) is refused: none, and `why`.
    virtual std::unique_ptr<PrivateFolder> open(const std::filesystem::path& folder,
                                                std::string& why) = 0;
};

} // namespace morvane
