#pragma once

#include "platform/Accessibility.h"
#include "platform/Audio.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Http.h"
#include "platform/KeyEvents.h"
#include "platform/KnownApps.h"
#include "platform/PreferencesStore.h"
#include "platform/PrivateFiles.h"
#include "platform/ProcessInfo.h"
#include "platform/Scheduler.h"
#include "platform/SystemInfo.h"
#include "platform/ToolRunner.h"
#include "platform/Windows.h"
#include "platform/Words.h"
#include "platform/Workspace.h"

#include <string>

namespace morvane {

// The maker's addresses (build settings; the server one may be overridden at run time). An empty
// server address means there is no server: every request fails like a network failure.
struct Endpoints {
    std::string serverBase;
    std::string webBase;
    std::string webName;
    std::string teamID;
};

// Every outside service, passed by reference to the objects that need them. The real program
// fills it with the Linux and Qt adapters; tests fill it with the simulated platform.
struct Platform {
    Clock& clock;
    Calendar& calendar;
    MainQueue& main;
    BackgroundQueues& queues;
    PreferencesStore& prefs;
    HttpClient& http;
    Workspace& workspace;
    Accessibility& ax;
    Windows& windows;
    KeyboardEvents& keyboard;
    KeyboardLayouts& layouts;
    ProcessInfo& processes;
    Audio& audio;
    ToolRunner& tools;
    LoginItems& loginItems;
    DistributedNotifications& notifications;
    Pasteboard& pasteboard;
    Sounds& sounds;
    SystemInfo& system;
    NetworkPaths& network;
    BundleInfo& bundle;
    IdSource& ids;
    PrivateFiles& files;
    Endpoints endpoints;
    const KnownApps& knownApps;
    const PlatformWords& words;
};

} // namespace morvane
