#pragma once

#include "desktop/DesktopTest.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace morvane::test {

constexpr const char* kConsentTitle = "Welcome to Morvane";
constexpr const char* kSettingsTitle = "Morvane Settings";

// The program started as a user starts it, on a desktop with a tray host.
// The value of a desktop entry's `key=` line (the first), without the key; empty when none.
inline std::string desktopEntryValue(const std::filesystem::path& file, const std::string& key) {
    std::istringstream lines(TempDir::read(file));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

class ResidentProgram : public DesktopTest {
protected:
    using Process = DesktopSession::Process;

    explicit ResidentProgram(DesktopOptions options = {}) : DesktopTest(options) {}

    std::filesystem::path preferencesFile() {
        return session().configHome() / "morvane" / "preferences.json";
    }

    // What a user who agreed at an earlier start has on disk.
    void consentGiven() {
        std::filesystem::create_directories(preferencesFile().parent_path());
        TempDir::write(preferencesFile(), R"({"consentVersion": 1})");
    }

    // The stored settings, empty while the file is missing or does not parse.
    nlohmann::json preferences() {
        auto values = nlohmann::json::parse(TempDir::read(preferencesFile()), nullptr, false);
        return values.is_object() ? values : nlohmann::json::object();
    }

    Process start(const std::vector<std::string>& arguments = {}) {
        return session().launch("morvane", MORVANE_EXECUTABLE, arguments);
    }

    // The managed window titled `title` once it is there and belongs to `owner`.
    ::testing::AssertionResult awaitWindow(const Process& owner, const char* title,
                                           DesktopSession::Window& window) {
        return waitUntil(
            std::string("the window \"") + title + "\" is shown",
            [&] {
                const auto found = session().windowTitled(title);
                if (!found)
                    return false;
                const auto shown = session().shownWindowsOf(owner.pid);
                window = *found;
                return std::find(shown.begin(), shown.end(), *found) != shown.end();
            },
            desktopPoll());
    }

    ::testing::AssertionResult awaitActive(const char* title) {
        return waitUntil(
            std::string("\"") + title + "\" is the active window",
            [&] {
                const auto active = session().activeWindow();
                return active && session().titleOf(*active) == title;
            },
            desktopPoll());
    }

    ::testing::AssertionResult awaitTrayIcon(const Process& program) {
        return waitUntil(
            "the icon is embedded in the tray host",
            [&] { return session().trayIconOf(program.pid).has_value(); }, desktopPoll());
    }

    // Clicks the tray icon until the status menu is up: the 260 × 52 header above its items,
    // nothing as small as a tooltip. The host may still be placing the icon after it took it, so
    // each click goes where the icon is now.
    ::testing::AssertionResult openStatusMenu(const Process& program) {
        const auto before = session().shownWindowsOf(program.pid);
        int looks = 0;
        return waitUntil(
            "the status menu opens on a click",
            [&] {
                for (DesktopSession::Window window : session().shownWindowsOf(program.pid)) {
                    const auto place = session().placeOf(window);
                    if (std::find(before.begin(), before.end(), window) == before.end() && place &&
                        place->width >= 260 && place->height > 200)
                        return true;
                }
                // Slowly, a click while the menu is still on its way closes it again; and from
                // elsewhere, as a hand does: once the menu has closed from the keyboard, a click
                // with the pointer still resting on the icon does not open it again.
                if (looks++ % 50 == 0)
                    if (const auto icon = session().trayIconOf(program.pid))
                        if (const auto place = session().placeOf(*icon)) {
                            session().runTool("xdotool", {"mousemove", "10", "500"});
                            session().click(place->x + place->width / 2,
                                            place->y + place->height / 2);
                        }
                return false;
            },
            desktopPoll());
    }

    // The event log lives in a folder of its own in the temporary directory.
    std::string eventLog() { return TempDir::read(session().stateDir() / "events.log"); }
};

} // namespace morvane::test
