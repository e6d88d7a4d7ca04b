#pragma once

#include "platform/Platform.h"

#include <memory>
#include <string>

namespace morvane {

class JsonFilePreferences;
class LinuxSystemInfo;

// The desktop's services where the program has them; each one left out is a stand-in that
// degrades like a failing call (the demo modes use none).
struct DesktopServices {
    LoginItems* loginItems = nullptr;
    DistributedNotifications* notifications = nullptr;
    Pasteboard* pasteboard = nullptr;
    Sounds* sounds = nullptr;
    Workspace* workspace = nullptr;
};

// The program's real platform: Linux adapters, the Qt main loop, and stand-ins for services this
// build does not reach yet. REQUIRES: the Qt application object exists (the main queue lives on
// its thread).
class RealPlatform {
public:
    // userFile: the user's settings file. memoryOnly: empty settings kept in memory.
    // readOnlyCopy: the user's settings as they are on disk, read once and never written.
    enum class Storage { userFile, memoryOnly, readOnlyCopy };

    explicit RealPlatform(Storage storage, DesktopServices desktop = {});
    ~RealPlatform();

    Platform& platform() { return *platform_; }
    // The settings file, when this run uses it.
    JsonFilePreferences* preferencesFile() { return prefsFile_; }
    // The system-information adapter, to connect the front end's screens once there is one.
    LinuxSystemInfo& systemInfo();
    // Why the session does not let the program watch keys and windows; empty when it does.
    std::string untrustedReason() const;
    // Whether the X display keeps from answering for `seconds` (held by another client's grab);
    // false without one, or once it is lost.
    bool displayUnresponsive(double seconds) const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Platform> platform_;
    JsonFilePreferences* prefsFile_ = nullptr;
};

// The address of the README's section on the sessions the program can protect, as a file URL
// (path characters outside the URL set percent-encoded).
std::string sessionsHelpURL(const std::string& readmePath);

// The server address in force: the environment variable MORVANE_SERVER_URL when it is set (even
// to empty, which means no server), else the build setting.
std::string serverBaseAddress();

} // namespace morvane
