#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One application's desktop entry: on Linux its file id is the application's identifier, its
// path stands where a bundle path would, and its name and icon are what the user sees.
struct DesktopEntry {
    std::string id;   // the desktop file id without ".desktop" ("org.gnome.TextEditor")
    std::string path; // the entry's file
    std::string name; // Name=, in the user's language
    std::string iconName;
    std::vector<std::string> categories; // Categories=, as written
    bool noDisplay = false;
};

// What a launch answers: the started process when GIO names one (a D-Bus activated entry has
// none), or why nothing was started.
struct DesktopLaunch {
    bool started = false;
    std::optional<int> pid;
    std::string error;
};

// Application identity from the installed desktop entries, read through GIO so its rules for
// file ids, folders, shadowing and localized keys are the desktop's own.
//
// Looking up by window class needs every entry; that table is built on the first such lookup
// and rebuilt only when GIO's application monitor has said the installed set changed since
// (a package installing many files costs one rescan, at the next lookup, never in between).
// Lookups by id or path go straight to GIO, whose own folder cache is refreshed by its monitors.
//
// Safe to call from any thread: one mutex serializes every use of GIO's application data,
// which may be queried from one thread at a time.
class DesktopEntries {
public:
    DesktopEntries();
    ~DesktopEntries();
    DesktopEntries(const DesktopEntries&) = delete;
    DesktopEntries& operator=(const DesktopEntries&) = delete;

    // The entry of a window's application from its WM_CLASS: the entry whose StartupWMClass is
    // the class or the instance, else the one whose file id is either of them, ignoring case.
    std::optional<DesktopEntry> forWindowClass(std::string_view instance, std::string_view wmClass);
    // By file id, with or without ".desktop".
    std::optional<DesktopEntry> byId(std::string_view id);
    // By the entry file's path (installed or not).
    std::optional<DesktopEntry> byPath(const std::string& path);

    // Starts the entry's program with files or URIs (absolute paths or "scheme:" URIs), which
    // its Exec field codes place; a file with spaces in its name stays one argument.
    DesktopLaunch launch(std::string_view id, const std::vector<std::string>& filesOrUris);

    // The category the rules count quits by, from an entry's Categories=: the first listed
    // category known here, else "other"; "none" when the entry lists none.
    static std::string ruleCategory(const std::vector<std::string>& categories);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace morvane
