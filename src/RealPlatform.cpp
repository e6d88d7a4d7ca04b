#include "RealPlatform.h"

#include "app/BuildSettings.h"
#include "platform/Json.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/IcuCalendar.h"
#include "platform/linux/InMemoryPreferences.h"
#include "platform/linux/JsonFilePreferences.h"
#include "platform/linux/LinuxBundleInfo.h"
#include "platform/linux/LinuxKnownApps.h"
#include "platform/linux/LinuxNetworkPaths.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/ProcFsProcessInfo.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/ThreadQueues.h"
#include "platform/linux/Unavailable.h"
#include "platform/linux/UuidIds.h"
#include "platform/x11/X11Session.h"
#include "qt/QtMainQueue.h"

#include <cstdlib>

namespace morvane {

struct RealPlatform::Parts {
    KnownApps knownApps = linuxKnownApps();
    SystemClock clock;
    IcuCalendar calendar;
    QtMainQueue main;
    ThreadQueues queues;
    std::unique_ptr<PreferencesStore> prefs;
    LinuxNetworkPaths network;
    // The network adapter says whether the path is expensive or constrained.
    CurlHttpClient http{[this] {
        const NetworkPath path = network.current();
        return path.expensive || path.constrained;
    }};
    unavailable::NoWorkspace workspace;
    // Trust is what the session allows: an X display with the input extensions and a window
    // manager. A display that cannot be reached gives an adapter that is never trusted.
    std::unique_ptr<X11Session> ax = X11Session::open();
    unavailable::NoWindows windows;
    unavailable::NoKeyboard keyboard;
    ProcFsProcessInfo processes;
    unavailable::NoAudio audio;
    PosixToolRunner tools;
    unavailable::NoLoginItems loginItems;
    unavailable::NoNotifications notifications;
    unavailable::ProcessPasteboard pasteboard;
    unavailable::NoSounds sounds;
    LinuxSystemInfo system;
    LinuxBundleInfo bundle{build::bundleID, build::appVersion};
    UuidIds ids;
};

namespace {

// A settings file that is missing or cannot be loaded leaves the copy empty; the file itself is
// never touched.
void copySettingsFile(const std::filesystem::path& file, PreferencesStore& into) {
    auto found = JsonFilePreferences::read(file);
    if (found.outcome != JsonFilePreferences::FileContents::Outcome::loaded)
        return;
    for (auto& [key, value] : found.values.get_ref<PrefValue::object_t&>())
        into.set(key, std::move(value));
}

// The service the caller gave, else the stand-in.
template <class Port, class StandIn> Port& given(Port* service, StandIn& standIn) {
    return service ? *service : standIn;
}

} // namespace

std::string serverBaseAddress() {
    if (const char* env = std::getenv("MORVANE_SERVER_URL"))
        return env;
    return build::serverURL;
}

RealPlatform::RealPlatform(Storage storage, DesktopServices desktop)
    : parts_(std::make_unique<Parts>()) {
    if (storage == Storage::userFile) {
        auto file = std::make_unique<JsonFilePreferences>(JsonFilePreferences::defaultPath());
        prefsFile_ = file.get();
        parts_->prefs = std::move(file);
    } else {
        auto memory = std::make_unique<InMemoryPreferences>();
        if (storage == Storage::readOnlyCopy)
            copySettingsFile(JsonFilePreferences::defaultPath(), *memory);
        parts_->prefs = std::move(memory);
    }
    auto& p = *parts_;
    platform_.reset(
        new Platform{p.clock,
                     p.calendar,
                     p.main,
                     p.queues,
                     *p.prefs,
                     p.http,
                     given(desktop.workspace, p.workspace),
                     *p.ax,
                     p.windows,
                     p.keyboard,
                     p.keyboard,
                     p.processes,
                     p.audio,
                     p.tools,
                     given(desktop.loginItems, p.loginItems),
                     given(desktop.notifications, p.notifications),
                     given(desktop.pasteboard, p.pasteboard),
                     given(desktop.sounds, p.sounds),
                     p.system,
                     p.network,
                     p.bundle,
                     p.ids,
                     Endpoints{serverBaseAddress(), build::webURL, build::webName, build::teamID},
                     p.knownApps,
                     PlatformWords::linuxDesktop()});
}

RealPlatform::~RealPlatform() = default;

LinuxSystemInfo& RealPlatform::systemInfo() {
    return parts_->system;
}

std::string RealPlatform::untrustedReason() const {
    return parts_->ax->check().reason;
}

} // namespace morvane
