#include "desktop/ResidentProgram.h"

#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using Process = DesktopSession::Process;

TEST_F(ResidentProgram, FirstStartAsksForConsentAndAgreeOpensSettingsInFront) {
    const Process program = start();
    DesktopSession::Window consent = 0;
    ASSERT_TRUE(awaitWindow(program, kConsentTitle, consent));
    ASSERT_TRUE(awaitActive(kConsentTitle));
    // Until the user agrees, nothing else of the program starts.
    EXPECT_FALSE(session().trayIconOf(program.pid));

    // Agree is laid out 210 to 300 from the left and 14 to 46 from the bottom of the 400 × 250
    // window.
    const auto place = session().placeOf(consent);
    ASSERT_TRUE(place);
    ASSERT_TRUE(session().click(place->x + 255, place->y + place->height - 30));

    DesktopSession::Window settings = 0;
    ASSERT_TRUE(awaitWindow(program, kSettingsTitle, settings));
    EXPECT_TRUE(awaitActive(kSettingsTitle));
    EXPECT_FALSE(session().windowTitled(kConsentTitle)) << "the consent window stays open";
    EXPECT_TRUE(awaitTrayIcon(program));
    EXPECT_TRUE(waitUntil(
        "the consent is written", [&] { return preferences().value("consentVersion", 0) == 1; },
        desktopPoll()));
}

// A second start brings the running copy's Settings window to the front and ends at once.
TEST_F(ResidentProgram, SecondCopyHandsOverToTheFirst) {
    consentGiven();
    const Process first = start();
    DesktopSession::Window settings = 0;
    ASSERT_TRUE(awaitWindow(first, kSettingsTitle, settings));
    // Another application takes the focus, as when the user went on working.
    session().launch("xmessage", "xmessage", {"-title", "other", "another application"});
    ASSERT_TRUE(awaitActive("other"));

    const auto began = std::chrono::steady_clock::now();
    const Process second = start();
    const auto status = session().waitForExit(second, 10s);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(status) << "the second copy still runs";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_TRUE(awaitActive(kSettingsTitle));
    EXPECT_EQ(session().windowTitled(kSettingsTitle), settings) << "a new window was made";
    EXPECT_TRUE(session().running(first));
}

// A start at login (after consent) sits in the tray and opens no window.
TEST_F(ResidentProgram, LoginLaunchShowsOnlyTheTrayIcon) {
    consentGiven();
    const Process program = start({"--autostart"});
    ASSERT_TRUE(awaitTrayIcon(program));
    // A window the launch opens would be up by now; give a slow one a little longer.
    EXPECT_FALSE(waitUntil(
        "a window is shown", [&] { return !session().shownWindowsOf(program.pid).empty(); },
        desktopPoll(1500ms)))
        << "shown: " << session().titleOf(session().shownWindowsOf(program.pid).front());
    EXPECT_TRUE(session().running(program));
}

// Copies started at the same moment elect one: the others hand over and end, and only the one
// that runs counts its launch, so the settings file ends with exactly one.
TEST_F(ResidentProgram, CopiesStartedTogetherLeaveOneRunningThatCountsOneLaunch) {
    consentGiven();
    std::vector<Process> copies;
    for (int i = 0; i < 4; ++i)
        copies.push_back(start({"--autostart"}));
    std::vector<Process> ended;
    std::vector<Process> runners;
    for (const Process& copy : copies) {
        if (const auto status = session().waitForExit(copy, 5s)) {
            EXPECT_EQ(*status, 0);
            ended.push_back(copy);
        } else {
            runners.push_back(copy);
        }
    }
    ASSERT_EQ(runners.size(), 1u) << ended.size() << " of 4 ended";
    // The copies that handed over asked for the Settings window.
    DesktopSession::Window settings = 0;
    EXPECT_TRUE(awaitWindow(runners.front(), kSettingsTitle, settings));
    session().signal(runners.front(), SIGTERM);
    ASSERT_TRUE(session().waitForExit(runners.front(), 15s));
    const nlohmann::json prefs = preferences();
    EXPECT_EQ(prefs.value("all.launches", 0), 1) << prefs.dump();
}

// The tray host passes a click on to the icon, and the status menu opens under it.
TEST_F(ResidentProgram, ClickOnTheTrayIconOpensTheStatusMenu) {
    consentGiven();
    const Process program = start({"--autostart"});
    ASSERT_TRUE(awaitTrayIcon(program));
    EXPECT_TRUE(openStatusMenu(program));
}

// Under a bare window manager the program keeps running and says once that it has no tray.
class WithoutTrayHost : public ResidentProgram {
protected:
    WithoutTrayHost() : ResidentProgram({.trayHost = false}) {}
};

TEST_F(WithoutTrayHost, RunsOnAndLogsItOnce) {
    consentGiven();
    const Process program = start({"--autostart"});
    const std::string line = "no system tray is available";
    ASSERT_TRUE(waitUntil(
        "the log says there is no tray", [&] { return eventLog().find(line) != std::string::npos; },
        desktopPoll()));
    // Several status refreshes later (the poll runs twice a second), still one line.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(session().running(program));
    const std::string log = eventLog();
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// Without a window manager the session does not let keys and windows be watched; the program
// runs on and says why once, not at every poll.
class WithoutWindowManager : public ResidentProgram {
protected:
    WithoutWindowManager() : ResidentProgram({.trayHost = false, .windowManager = false}) {}
};

TEST_F(WithoutWindowManager, RunsOnAndLogsWhyItIsNotTrustedOnce) {
    consentGiven();
    const Process program = start({"--autostart"});
    const std::string line =
        "keys and windows cannot be watched: no window manager that names the active window";
    ASSERT_TRUE(waitUntil(
        "the log says why", [&] { return eventLog().find(line) != std::string::npos; },
        desktopPoll()));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(session().running(program));
    const std::string log = eventLog();
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// A signal to end ends the program properly: what the run changed is on disk and the log says
// so, even when it comes well before the next timed write of the settings.
class EndingSignal : public ResidentProgram, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, LeavesTheRunsChangesWrittenAndTerminateLogged) {
    consentGiven();
    const Process program = start();
    DesktopSession::Window settings = 0;
    ASSERT_TRUE(awaitWindow(program, kSettingsTitle, settings));
    // Opening Settings at the start counted "open.settings" a moment ago.
    session().signal(program, GetParam());
    const auto status = session().waitForExit(program, 15s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, 0);

    const nlohmann::json prefs = preferences();
    ASSERT_FALSE(prefs.empty()) << TempDir::read(preferencesFile());
    EXPECT_EQ(prefs.value("all.launches", 0), 1) << prefs.dump();
    EXPECT_EQ(prefs.value("all.open.settings", 0), 1) << prefs.dump();
    const std::string log = eventLog();
    EXPECT_NE(log.find(" terminate\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                             switch (info.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGINT:
                                 return std::string("SIGINT");
                             default:
                                 return std::string("SIGHUP");
                             }
                         });

} // namespace
} // namespace morvane::test
