#include "desktop/GuardScene.h"

#include "support/TempDir.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {

using namespace std::chrono_literals;

void GuardScene::SetUp() {
    DesktopTest::SetUp();
    if (HasFatalFailure() || IsSkipped())
        return;
    std::string failure;
    keyboard_ = PhysicalKeyboard::open(session().display(), &failure);
    ASSERT_TRUE(keyboard_) << failure;
    program_ = std::make_unique<GuardedProgram>(session(), *keyboard_);
}

// The program ends before the session folder's logs are shown, so its last words are in them.
void GuardScene::TearDown() {
    program_.reset();
    DesktopTest::TearDown();
}

// The host may still be placing the icon after it took it, so the click goes where the icon is
// now, again until the menu is up: the 260 × 52 header above its items, nothing as small as a
// tooltip.
::testing::AssertionResult GuardScene::openStatusMenu() {
    const auto before = session().shownWindowsOf(program().pid);
    int looks = 0;
    return waitUntil(
        "the status menu opens on a click",
        [&] {
            for (DesktopSession::Window window : session().shownWindowsOf(program().pid)) {
                const auto place = session().placeOf(window);
                if (std::find(before.begin(), before.end(), window) == before.end() && place &&
                    place->width >= 260 && place->height > 200)
                    return true;
            }
            if (looks++ % 10 == 0)
                if (const auto icon = session().trayIconOf(program().pid))
                    if (const auto place = session().placeOf(*icon))
                        session().click(place->x + place->width / 2, place->y + place->height / 2);
            return false;
        },
        desktopPoll());
}

bool GuardScene::programInFront() {
    const auto active = session().activeWindow();
    const auto shown = session().shownWindowsOf(program().pid);
    return active && std::find(shown.begin(), shown.end(), *active) != shown.end();
}

nlohmann::json GuardedProgram::settingsWith(const nlohmann::json& settings) {
    nlohmann::json values = {{"consentVersion", 1}, {"holdSeconds", 1.0}};
    if (settings.is_object())
        values.update(settings);
    return values;
}

std::filesystem::path GuardedProgram::preferencesFile() const {
    return session_.configHome() / "morvane" / "preferences.json";
}

::testing::AssertionResult GuardedProgram::start(const nlohmann::json& settings) {
    if (auto stopped = stop(); !stopped)
        return stopped;
    std::filesystem::create_directories(preferencesFile().parent_path());
    TempDir::write(preferencesFile(), settingsWith(settings).dump());
    process_ = session_.launch("morvane", MORVANE_EXECUTABLE, {"--autostart"});
    if (process_.pid < 0)
        return ::testing::AssertionFailure() << "the program did not start";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GuardedProgram::stop() {
    if (process_.pid < 0 || !session_.running(process_))
        return ::testing::AssertionSuccess();
    session_.signal(process_, SIGTERM);
    const auto status = session_.waitForExit(process_, 15s);
    process_ = {};
    if (!status)
        return ::testing::AssertionFailure() << "the program still runs after SIGTERM";
    if (*status != 0)
        return ::testing::AssertionFailure() << "the program ended with status " << *status;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GuardedProgram::awaitGuarding(const Client& probe) {
    // By key code: under a Cyrillic layout the key types another letter.
    const auto zKey = keyboard_.keyCodeOf(XKB_KEY_z);
    if (!zKey)
        return ::testing::AssertionFailure() << "the layout has no key for z";
    const auto zPresses = [&] {
        const auto presses = eventsOfKind(probe.log(), "KeyPress");
        return std::count_if(presses.begin(), presses.end(), [&](const ClientEvent& press) {
            return press.number("keycode") == *zKey;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int tries = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!session_.running(process_))
            return ::testing::AssertionFailure() << "the program ended before it guarded keys";
        const auto grabsBefore = grabsSeen(probe);
        const auto zBefore = zPresses();
        ++tries;
        if (!keyboard_.chord({XKB_KEY_Control_L, XKB_KEY_Alt_L}, XKB_KEY_z, 10ms))
            return ::testing::AssertionFailure() << "the keyboard has no Ctrl+Alt+Z";
        // Passed straight on or handed on after the grab, the press reaches the client.
        if (!waitUntil(
                "the probe got Ctrl+Alt+Z", [&] { return zPresses() > zBefore; }, desktopPoll(5s)))
            return ::testing::AssertionFailure()
                   << "Ctrl+Alt+Z did not reach " << probe.process.name << " (try " << tries << ")";
        if (grabsSeen(probe) > grabsBefore)
            return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(100ms);
    }
    return ::testing::AssertionFailure()
           << "the program did not grab its keys within 20 s (" << tries << " tries)";
}

void settle() {
    std::this_thread::sleep_for(250ms);
}

std::optional<std::chrono::milliseconds>
GuardScene::holdUntilQuit(const Client& client, std::chrono::milliseconds bound) {
    keyboard().clearSent();
    if (!keyboard().press(XKB_KEY_Control_L) || !keyboard().press(XKB_KEY_q))
        return std::nullopt;
    const std::int64_t pressedNs = keyboard().sent().back().sentNs;
    const auto status = session().waitForExit(client.process, bound);
    keyboard().release(XKB_KEY_q);
    keyboard().release(XKB_KEY_Control_L);
    keyboard().sync();
    if (!status)
        return std::nullopt;
    const auto quits = eventsOfKind(client.log(), "quit");
    if (quits.empty())
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(quits.back().ns - pressedNs));
}

nlohmann::json GuardedProgram::preferences() {
    auto values = nlohmann::json::parse(TempDir::read(preferencesFile()), nullptr, false);
    return values.is_object() ? values : nlohmann::json::object();
}

std::int64_t GuardedProgram::counter(const std::string& name) {
    const nlohmann::json values = preferences();
    const auto found = values.find("all." + name);
    return found != values.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

::testing::AssertionResult GuardedProgram::awaitCounter(const std::string& name,
                                                        std::int64_t value) {
    // The program writes its settings within a second of a change.
    if (waitUntil(
            "the counter " + name + " reaches " + std::to_string(value),
            [&] { return counter(name) >= value; }, desktopPoll()))
        return counter(name) == value ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure()
                                            << name << " is " << counter(name) << ", not " << value;
    return ::testing::AssertionFailure() << name << " is " << counter(name) << ", not " << value
                                         << "; settings: " << preferences().dump();
}

std::string GuardedProgram::eventLog() {
    return TempDir::read(session_.stateDir() / "events.log");
}

std::string switchesBetween(const std::map<std::string, long>& before,
                            const std::map<std::string, long>& after) {
    std::string text;
    for (const auto& [thread, count] : after) {
        const auto was = before.find(thread);
        const long more = count - (was == before.end() ? 0 : was->second);
        if (more > 0)
            text += (text.empty() ? "" : ", ") + thread + " +" + std::to_string(more);
    }
    return text.empty() ? "none" : text;
}

std::vector<ClientEvent> pressesSince(const DesktopSession::Client& client, std::size_t from) {
    auto presses = eventsOfKind(client.log(), "KeyPress");
    presses.erase(presses.begin(),
                  presses.begin() + static_cast<std::ptrdiff_t>(std::min(from, presses.size())));
    return presses;
}

std::size_t pressCount(const DesktopSession::Client& client) {
    return eventsOfKind(client.log(), "KeyPress").size();
}

std::size_t pressesOf(const std::vector<ClientEvent>& events, KeySym letter, bool releases) {
    const auto lower = [](std::int64_t sym) {
        return sym >= XKB_KEY_A && sym <= XKB_KEY_Z ? sym - XKB_KEY_A + XKB_KEY_a : sym;
    };
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const ClientEvent& event) {
            return (event.kind == "KeyPress" || (releases && event.kind == "KeyRelease")) &&
                   lower(event.number("keysym").value_or(0)) == letter;
        }));
}

long switchCount(const std::map<std::string, long>& before,
                 const std::map<std::string, long>& after) {
    long total = 0;
    for (const auto& [thread, count] : after) {
        const auto was = before.find(thread);
        total += count - (was == before.end() ? 0 : was->second);
    }
    return total;
}

std::size_t grabsSeen(const DesktopSession::Client& client) {
    const auto outs = eventsOfKind(client.log(), "FocusOut");
    return static_cast<std::size_t>(std::count_if(
        outs.begin(), outs.end(), [](const ClientEvent& e) { return e.field("mode") == "Grab"; }));
}

} // namespace morvane::test
