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

// The built program on a desktop session, typed to on the session's keyboard, and what it
// wrote: its settings file and its event log.
class GuardedProgram {
public:
    using Client = DesktopSession::Client;
    using Process = DesktopSession::Process;

    GuardedProgram(DesktopSession& session, PhysicalKeyboard& keyboard)
        : session_(session), keyboard_(keyboard) {}
    ~GuardedProgram() { stop(); }
    GuardedProgram(const GuardedProgram&) = delete;
    GuardedProgram& operator=(const GuardedProgram&) = delete;

    const Process& process() const { return process_; }

    // The settings a user who agreed at an earlier start has, with a 1 s hold so the tests stay
    // quick, and `settings` on top.
    static nlohmann::json settingsWith(const nlohmann::json& settings = nlohmann::json::object());
    // Starts the program at login with these settings on disk, ending the copy started before.
    ::testing::AssertionResult start(const nlohmann::json& settings = nlohmann::json::object());
    // Ends the program as the session's end would, so its settings file is written.
    ::testing::AssertionResult stop();

    // Waits until the program's key grabs are in force. `probe` is a plain X client, which logs
    // the focus changes a keyboard grab makes: Ctrl+Alt+Z, which the program grabs and, with
    // nothing to undo, hands on to the application, is typed until the client sees its press
    // come through a grab.
    ::testing::AssertionResult awaitGuarding(const Client& probe);

    // The stored settings, empty while the file is missing or does not parse.
    nlohmann::json preferences();
    // An all-time counter of the statistics ("saved" reads "all.saved"), 0 when absent.
    std::int64_t counter(const std::string& name);
    ::testing::AssertionResult awaitCounter(const std::string& name, std::int64_t value);
    // The program's event log so far.
    std::string eventLog();

private:
    std::filesystem::path preferencesFile() const;

    DesktopSession& session_;
    PhysicalKeyboard& keyboard_;
    Process process_;
};

// The program learns of a newly active window from the window manager's property change, a
// moment after the test saw the same change; a key typed before that would be decided for the
// window that was in front before.
void settle();

// The threads that switched between two readings, and how often: "name/tid +n, ...".
std::string switchesBetween(const std::map<std::string, long>& before,
                            const std::map<std::string, long>& after);
// Their sum.
long switchCount(const std::map<std::string, long>& before,
                 const std::map<std::string, long>& after);

// The key presses the client logged from the `from`-th on.
std::vector<ClientEvent> pressesSince(const DesktopSession::Client& client, std::size_t from);
std::size_t pressCount(const DesktopSession::Client& client);
// How many of the events are presses of the key of `letter` (whatever the modifiers), or with
// `releases` too its releases.
std::size_t pressesOf(const std::vector<ClientEvent>& events, KeySym letter, bool releases = false);
// How many times the client's focus went to a keyboard grab.
std::size_t grabsSeen(const DesktopSession::Client& client);

// The guard as a user meets it: the built program running on a private desktop beside the
// logging clients, keys typed on the server's own keyboard, and what the clients logged, their
// exits and the program's settings file and event log to judge by.
class GuardScene : public DesktopTest {
protected:
    using Client = DesktopSession::Client;
    using Process = DesktopSession::Process;

    explicit GuardScene(DesktopOptions options = {}) : DesktopTest(std::move(options)) {}

    void SetUp() override;
    void TearDown() override;

    PhysicalKeyboard& keyboard() { return *keyboard_; }
    const Process& program() const { return program_->process(); }

    ::testing::AssertionResult
    startProgram(const nlohmann::json& settings = nlohmann::json::object()) {
        return program_->start(settings);
    }
    ::testing::AssertionResult stopProgram() { return program_->stop(); }
    ::testing::AssertionResult awaitGuarding(const Client& probe) {
        return program_->awaitGuarding(probe);
    }
    nlohmann::json preferences() { return program_->preferences(); }
    std::int64_t counter(const std::string& name) { return program_->counter(name); }
    ::testing::AssertionResult awaitCounter(const std::string& name, std::int64_t value) {
        return program_->awaitCounter(name, value);
    }
    std::string eventLog() { return program_->eventLog(); }

    // Opens the status menu with a click on the tray icon, as a user does.
    ::testing::AssertionResult openStatusMenu();
    // Whether the window with the focus is one of the program's, such as its alert.
    bool programInFront();

    // Holds Ctrl+Q until the client ends (at most `bound`), then lets go; how long after the
    // press of Q the client logged its quit, none when it did not end.
    std::optional<std::chrono::milliseconds>
    holdUntilQuit(const Client& client, std::chrono::milliseconds bound = std::chrono::seconds(8));

private:
    std::unique_ptr<PhysicalKeyboard> keyboard_;
    std::unique_ptr<GuardedProgram> program_;
};

} // namespace morvane::test
