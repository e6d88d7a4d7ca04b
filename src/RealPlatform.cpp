#include "RealPlatform.h"

#include "app/BuildSettings.h"
#include "platform/Json.h"
#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/IcuCalendar.h"
#include "platform/linux/InMemoryPreferences.h"
#include "platform/linux/JsonFilePreferences.h"
#include "platform/linux/LinuxBundleInfo.h"
#include "platform/linux/LinuxKnownApps.h"
#include "platform/linux/LinuxNetworkPaths.h"
#include "platform/linux/LinuxSystemInfo.h"
#include "platform/linux/PosixPrivateFiles.h"
#include "platform/linux/PosixToolRunner.h"
#include "platform/linux/ProcFsProcessInfo.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/ThreadQueues.h"
#include "platform/linux/Unavailable.h"
#include "platform/linux/UuidIds.h"
#include "platform/x11/X11Keyboard.h"
#include "platform/x11/X11Session.h"
#include "platform/x11/X11Windows.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XkbLayouts.h"
#include "qt/QtMainQueue.h"
#include "qt/QtUrls.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace morvane {

namespace {

// This program as the workspace lists it: its own name, whatever its window class matches.
X11WorkspaceOptions ownApplication() {
    X11WorkspaceOptions options;
    options.self.bundleID = build::bundleID;
    options.self.name = "Morvane";
    options.self.bundlePath = LinuxBundleInfo::executablePath();
    options.self.policy = ActivationPolicy::accessory;
    return options;
}

} // namespace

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
    // Running applications of the X display, named by their desktop entries; web addresses and
    // the README open through the desktop's services. Without a display nothing runs.
    // The README's section on sessions: where "Grant Access…" leads, and the one file opened.
    std::string helpPage = sessionsHelpURL(
        LinuxBundleInfo::helpFile(LinuxBundleInfo::executablePath(), build::helpFile));
    DesktopEntries entries;
    unavailable::NoWorkspace noWorkspace;
    std::unique_ptr<X11Workspace> x11Workspace = X11Workspace::open(
        main, entries, [](const std::string&) { return false; }, ownApplication());
    QtUrlWorkspace workspace{x11Workspace ? static_cast<Workspace&>(*x11Workspace) : noWorkspace,
                             helpPage};
    // Trust is what the session allows: an X display with the input extensions and a window
    // manager. A display that cannot be reached gives an adapter that is never trusted.
    std::unique_ptr<X11Session> ax = X11Session::open();
    // Other applications' windows and the keyboard layouts of the X display; without one, the
    // stand-ins answer nothing.
    std::unique_ptr<X11Windows> x11Windows = X11Windows::open();
    unavailable::NoWindows noWindows;
    std::unique_ptr<XkbLayouts> xkbLayouts = XkbLayouts::open();
    unavailable::NoKeyboard keyboard;
    // The workspace in use, set once the platform is put together: the keyboard asks it which
    // application is in front, since X cannot send a key to a process.
    std::atomic<Workspace*> frontWorkspace{nullptr};
    std::unique_ptr<X11Keyboard> x11Keyboard =
        X11Keyboard::open(main, [this]() -> std::optional<Pid> {
            Workspace* workspace = frontWorkspace.load();
            const auto front = workspace ? workspace->frontmostApplication() : std::nullopt;
            return front ? std::optional<Pid>(front->pid) : std::nullopt;
        });
    ProcFsProcessInfo processes;
    // Without a sound server every answer is none, so the sound conditions are simply false.
    PulseAudio audio;
    PosixToolRunner tools;
    unavailable::NoLoginItems loginItems;
    unavailable::NoNotifications notifications;
    unavailable::ProcessPasteboard pasteboard;
    unavailable::NoSounds sounds;
    LinuxSystemInfo system;
    LinuxBundleInfo bundle{build::bundleID, build::appVersion, &entries};
    UuidIds ids;
    PosixPrivateFiles files;
    // The desktop's words, with the README page where "Grant Access…" leads.
    PlatformWords words = [this] {
        PlatformWords w = PlatformWords::linuxDesktop();
        w.accessibilitySettingsURL = helpPage;
        return w;
    }();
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

std::string sessionsHelpURL(const std::string& readmePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const unsigned char c : readmePath) {
        if (std::isalnum(c) != 0 || std::strchr("/-._~", c) != nullptr) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url + "#which-desktop-sessions-are-protected";
}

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
                     given<Windows>(p.x11Windows.get(), p.noWindows),
                     given<KeyboardEvents>(p.x11Keyboard.get(), p.keyboard),
                     given<KeyboardLayouts>(p.xkbLayouts.get(), p.keyboard),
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
                     p.files,
                     Endpoints{serverBaseAddress(), build::webURL, build::webName, build::teamID},
                     p.knownApps,
                     p.words});
    p.frontWorkspace = &platform_->workspace;
}

RealPlatform::~RealPlatform() = default;

LinuxSystemInfo& RealPlatform::systemInfo() {
    return parts_->system;
}

std::string RealPlatform::untrustedReason() const {
    return parts_->ax->check().reason;
}

bool RealPlatform::displayUnresponsive(double seconds) const {
    return parts_->ax->unresponsive(seconds);
}

} // namespace morvane
