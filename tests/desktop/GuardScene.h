#pragma once

#include "desktop/DesktopTest.h"
#include "desktop/PhysicalKeyboard.h"

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace morvane::test {

// The guard as a user meets it: the built program running on a private desktop beside the
// logging clients, keys typed on the server's own keyboard, and what the clients logged, their
// exits and the program's settings file and event log to judge by.
class GuardScene : public DesktopTest {
protected:
    using Client = DesktopSession::Client;
    using Process = DesktopSession::Process;

    explicit GuardScene(DesktopOptions options = {}) : DesktopTest(std::move(options)) {}

    void SetUp() override;

    PhysicalKeyboard& keyboard() { return *keyboard_; }
    const Process& program() const { return program_; }

    // The settings a user who agreed at an earlier start has, with a 1 s hold so the tests stay
    // quick, and `settings` on top.
    static nlohmann::json settingsWith(const nlohmann::json& settings = nlohmann::json::object());
    // Starts the program at login with these settings on disk, ending the copy started before.
    ::testing::AssertionResult
    startProgram(const nlohmann::json& settings = nlohmann::json::object());
    // Ends the program as the session's end would, so its settings file is written.
    ::testing::AssertionResult stopProgram();

    // Waits until the program's key grabs are in force. `probe` is a plain X client, which logs
    // the focus changes a keyboard grab makes: Ctrl+Alt+Z, which the program grabs and, with
    // nothing to undo, hands on to the application, is typed until the client sees its press
    // come through a grab.
    ::testing::AssertionResult awaitGuarding(const Client& probe);
    // The program learns of a newly active window from the window manager's property change, a
    // moment after the test saw the same change; a key typed before that would be decided for
    // the window that was in front before.
    static void settle();

    // Holds Ctrl+Q until the client ends (at most `bound`), then lets go; how long after the
    // press of Q the client logged its quit, none when it did not end.
    std::optional<std::chrono::milliseconds>
    holdUntilQuit(const Client& client, std::chrono::milliseconds bound = std::chrono::seconds(8));

    // The stored settings, empty while the file is missing or does not parse.
    nlohmann::json preferences();
    // An all-time counter of the statistics ("saved" reads "all.saved"), 0 when absent.
    std::int64_t counter(const std::string& name);
    ::testing::AssertionResult awaitCounter(const std::string& name, std::int64_t value);
    // The program's event log so far.
    std::string eventLog();

    // Context switches of each thread of a process so far, by "name/tid".
    static std::map<std::string, long> threadSwitches(pid_t pid);
    // The threads that switched between two readings, and how often: "name/tid +n, ...".
    static std::string switchesBetween(const std::map<std::string, long>& before,
                                       const std::map<std::string, long>& after);

    // The key presses the client logged from the `from`-th on.
    static std::vector<ClientEvent> pressesSince(const Client& client, std::size_t from);
    static std::size_t pressCount(const Client& client);
    // How many of the events are presses of the key of `letter` (whatever the modifiers), or with
    // `releases` too its releases.
    static std::size_t pressesOf(const std::vector<ClientEvent>& events, KeySym letter,
                                 bool releases = false);

private:
    std::filesystem::path preferencesFile();

    std::unique_ptr<PhysicalKeyboard> keyboard_;
    Process program_;
};

} // namespace morvane::test
