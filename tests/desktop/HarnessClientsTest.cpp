#include "desktop/DesktopTest.h"
#include "desktop/PhysicalKeyboard.h"
#include "platform/linux/PulseAudio.h"
#include "support/ScopedEnv.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using Client = DesktopSession::Client;

// The end-to-end tests judge the guard by what these clients log, so the clients, the keyboard
// and the session helpers are checked here on their own, with nothing between keys and clients.
class HarnessClients : public DesktopTest {
protected:
    explicit HarnessClients(bool sound = false)
        : DesktopTest({.trayHost = false,
                       .soundServer = sound,
                       .tools = {"xterm", "setxkbmap", "gio", "desktop-file-validate"}}) {}

    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        std::string failure;
        keyboard_ = PhysicalKeyboard::open(session().display(), &failure);
        ASSERT_TRUE(keyboard_) << failure;
    }

    PhysicalKeyboard& keyboard() { return *keyboard_; }

    // The key presses the client logged from the `from`-th on.
    static std::vector<ClientEvent> pressesSince(const Client& client, std::size_t from) {
        auto presses = eventsOfKind(client.log(), "KeyPress");
        presses.erase(presses.begin(), presses.begin() + std::min(from, presses.size()));
        return presses;
    }

private:
    std::unique_ptr<PhysicalKeyboard> keyboard_;
};

// Each client quits on a held Ctrl+Q, and only the one the window manager made active hears it.
TEST_F(HarnessClients, HoldingCtrlQQuitsTheActiveClientOnly) {
    Client x;
    Client qt;
    ASSERT_TRUE(session().startClient(xClient(), x));
    ASSERT_TRUE(session().startClient(qtClient(), qt));
    const auto quitsOnCtrlQ = [&](Client& client) {
        SCOPED_TRACE(client.process.name);
        ASSERT_TRUE(session().focus(client.window));
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 100ms));
        EXPECT_EQ(session().waitForExit(client.process, 10s), 0);
        const auto quits = eventsOfKind(client.log(), "quit");
        ASSERT_EQ(quits.size(), 1u);
        EXPECT_EQ(quits[0].field("reason"), "ctrl-q");
    };
    quitsOnCtrlQ(x);
    ASSERT_TRUE(session().focus(qt.window));
    ASSERT_TRUE(session().drain(keyboard(), qt));
    const auto behind = eventsOfKind(qt.log(), "KeyPress");
    ASSERT_EQ(behind.size(), 1u) << "the Qt client behind got the X client's keys";
    EXPECT_EQ(behind[0].number("keysym"), XKB_KEY_F12);
    quitsOnCtrlQ(qt);
}

// The server attributes the keys to its own keyboard, as the guard reads them from raw XInput 2
// events: never to the XTest keyboard that injected keys (xdotool's, the program's) come from.
TEST_F(HarnessClients, KeysComeFromTheServersKeyboardNotTheXTestOne) {
    xcb_connection_t* x = xcb_connect(session().display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    std::free(xcb_input_xi_query_version_reply(x, xcb_input_xi_query_version(x, 2, 2), nullptr));
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    xcb_input_xi_select_events(x, root, 1, &mask.head);
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

    ASSERT_TRUE(keyboard().tap(XKB_KEY_q));
    ASSERT_EQ(session().runTool("xdotool", {"key", "q"}), 0);
    std::vector<int> sources;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (sources.size() < 2 && std::chrono::steady_clock::now() < end) {
        xcb_generic_event_t* event = xcb_poll_for_event(x);
        if (!event) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(event);
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC &&
            raw->event_type == XCB_INPUT_RAW_KEY_PRESS)
            sources.push_back(raw->sourceid);
        std::free(event);
    }
    xcb_disconnect(x);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0], keyboard().deviceId());
    EXPECT_NE(sources[1], keyboard().deviceId());
}

// Flow control is off in the terminal: a Ctrl+Q is one ^Q byte, not a resume of output.
TEST_F(HarnessClients, TheTerminalSendsExactlyOneCtrlQ) {
    Client xterm;
    ASSERT_TRUE(session().startClient(xtermClient(), xterm));
    ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 100ms));
    // A last key marks the end, so nothing is left in flight when the bytes are compared.
    ASSERT_TRUE(keyboard().tap(XKB_KEY_x));
    ASSERT_TRUE(waitUntil(
        "the terminal sent the last key",
        [&] { return terminalBytes(xterm.log()).find('x') != std::string::npos; }, desktopPoll()));
    EXPECT_EQ(terminalBytes(xterm.log()), "\x11x");
}

// Typed text arrives whole and in order, and soon: the yardstick the guard's unguarded keys are
// measured against.
TEST_F(HarnessClients, AThousandRandomKeysArriveInOrderUnchanged) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient(), x));
    const auto switchesBefore = DesktopSession::contextSwitches(x.process.pid);
    KeyLatency latency;
    ASSERT_TRUE(session().measureTyping(keyboard(), x, randomText(1000), latency));
    std::cout << "key to X client, every press of 1,000 characters: " << describe(latency) << "\n";
    EXPECT_LT(latency.medianMs, 50.0) << describe(latency);
    // The client wakes for the keys it is given, the count a program that is not given them
    // must not raise.
    const auto switchesAfter = DesktopSession::contextSwitches(x.process.pid);
    ASSERT_TRUE(switchesBefore && switchesAfter);
    EXPECT_GE(*switchesAfter - *switchesBefore, 1000);
}

// Quit shortcuts one after another reach a client that stays, each measured: the yardstick a
// press the guard passes on is measured against.
TEST_F(HarnessClients, QuitShortcutsInARowReachAClientThatStays) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient({.stay = true}), x));
    keyboard().clearSent();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 2ms));
        std::this_thread::sleep_for(3ms);
    }
    ASSERT_TRUE(session().awaitEvents(x, "quit-asked", 50));
    EXPECT_TRUE(session().running(x.process));
    std::string mismatch;
    const auto latency =
        keyLatency(keyboard().sent(), x.log(), &mismatch, keyboard().keyCodeOf(XKB_KEY_q));
    ASSERT_TRUE(latency) << mismatch;
    EXPECT_EQ(latency->keys, 50u);
    std::cout << "Ctrl+Q to X client: " << describe(*latency) << "\n";
}

// The keyboard finds keys under the layout in use, as a person with that keyboard would type.
TEST_F(HarnessClients, KeysFollowTheLayoutInUse) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient(), x));
    struct Case {
        std::string layout;
        int keyOfQ;
        std::string text;
        std::vector<int> keyCodes;
    };
    const std::vector<Case> cases = {
        {"fr", 38, "qa", {38, 24}},
        {"de", 24, "zy", {29, 52}},
        {"us", 24, "qa", {24, 38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        ASSERT_TRUE(session().setLayout(c.layout));
        EXPECT_EQ(keyboard().keyCodeOf(XKB_KEY_q), c.keyOfQ);
        const std::size_t before = eventsOfKind(x.log(), "KeyPress").size();
        ASSERT_TRUE(keyboard().type(c.text));
        ASSERT_TRUE(session().awaitEvents(x, "KeyPress", before + c.text.size()));
        const auto presses = pressesSince(x, before);
        std::vector<int> codes;
        for (const ClientEvent& press : presses)
            codes.push_back(static_cast<int>(press.number("keycode").value_or(0)));
        EXPECT_EQ(codes, c.keyCodes);
        EXPECT_EQ(typedText(presses), c.text);
    }
    // Under a Cyrillic layout q has no key of its own: the shortcut's key is the Latin layout's,
    // and it types the Cyrillic letter.
    ASSERT_TRUE(session().setLayout("us,ru", 1));
    EXPECT_EQ(keyboard().keyCodeOf(XKB_KEY_q), 24);
    EXPECT_FALSE(keyboard().type("q"));
    const std::size_t before = eventsOfKind(x.log(), "KeyPress").size();
    ASSERT_TRUE(keyboard().type("й"));
    ASSERT_TRUE(session().awaitEvents(x, "KeyPress", before + 1));
    EXPECT_EQ(pressesSince(x, before)[0].number("keycode"), 24);
    EXPECT_EQ(typedText(pressesSince(x, before)), "й");
}

// With unsaved changes, a close request asks first and a second one while it asks changes
// nothing; closing the question cancels; a quit answered "don't save" ends the client.
TEST_F(HarnessClients, AnUnsavedClientAsksBeforeItQuits) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient({.unsaved = true}), x));
    ASSERT_TRUE(session().requestClose(x.window));
    ASSERT_TRUE(session().awaitEvents(x, "dialog"));
    const auto dialog = static_cast<DesktopSession::Window>(
        eventsOfKind(x.log(), "dialog")[0].number("window").value_or(0));
    ASSERT_TRUE(session().requestClose(x.window));
    ASSERT_TRUE(session().awaitEvents(x, "dialog-open"));
    EXPECT_TRUE(session().running(x.process));

    ASSERT_TRUE(session().requestClose(dialog));
    ASSERT_TRUE(session().awaitEvents(x, "dialog-answer"));
    EXPECT_EQ(eventsOfKind(x.log(), "dialog-answer")[0].field("answer"), "cancel");
    EXPECT_TRUE(session().running(x.process));

    ASSERT_TRUE(session().focus(x.window));
    ASSERT_TRUE(keyboard().chord({XKB_KEY_Control_L}, XKB_KEY_q, 100ms));
    ASSERT_TRUE(session().awaitEvents(x, "dialog", 2));
    const auto second = static_cast<DesktopSession::Window>(
        eventsOfKind(x.log(), "dialog")[1].number("window").value_or(0));
    ASSERT_TRUE(waitUntil(
        "the question has the focus", [&] { return session().activeWindow() == second; },
        desktopPoll()));
    ASSERT_TRUE(keyboard().tap(XKB_KEY_Return));
    EXPECT_EQ(session().waitForExit(x.process, 10s), 0);
    const auto quits = eventsOfKind(x.log(), "quit");
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0].field("reason"), "discarded");
}

// A desktop entry starts the client as a launcher would, its copy logging where the first did.
TEST_F(HarnessClients, ADesktopEntryStartsTheClientAgain) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient(), x));
    const auto entry = session().installDesktopEntry(xClient(), "morvane-xclient", x.events);
    ASSERT_TRUE(entry);
    EXPECT_EQ(session().runTool("desktop-file-validate", {entry->string()}), 0);
    ASSERT_TRUE(session().requestClose(x.window));
    EXPECT_EQ(session().waitForExit(x.process, 10s), 0);

    ASSERT_EQ(session().runTool("gio", {"launch", entry->string()}), 0);
    ASSERT_TRUE(session().awaitEvents(x, "ready", 2));
    const auto again = eventsOfKind(x.log(), "ready")[1];
    EXPECT_NE(again.number("pid"), x.process.pid);
    const auto window = static_cast<DesktopSession::Window>(again.number("window").value_or(0));
    EXPECT_EQ(session().titleOf(window), "Morvane X client");
    ASSERT_TRUE(session().requestClose(window));
    EXPECT_TRUE(session().awaitEvents(x, "quit", 2));
}

// A client whose windows come up while another client has the keyboard grabbed is ready too: a
// copy started by a shortcut's press can map its windows before the shortcut is released, and
// the window manager's focus then comes "while grabbed", not as a normal focus change.
TEST_F(HarnessClients, AClientStartedWhileTheKeyboardIsGrabbedIsReady) {
    xcb_connection_t* x = xcb_connect(session().display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
        x,
        xcb_grab_keyboard(x, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool grabbed = grab && grab->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(grab);
    Client client;
    const auto started = grabbed ? session().startClient(xClient({.windows = 2}), client)
                                 : ::testing::AssertionFailure() << "the keyboard grab failed";
    xcb_disconnect(x);
    ASSERT_TRUE(started);
    const auto focused = eventsOfKind(client.log(), "FocusIn");
    EXPECT_TRUE(std::any_of(focused.begin(), focused.end(), [](const ClientEvent& event) {
        return event.field("mode") == "WhileGrabbed";
    })) << "the window manager gave the focus without a grab in the way";
}

// The window manager moves, sizes and minimises a client's windows as asked, and a client with
// several windows closes one when asked and quits with its last.
TEST_F(HarnessClients, AClientsWindowsMoveMinimiseAndCloseOneByOne) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient({.windows = 2}), x));
    const auto created = eventsOfKind(x.log(), "window");
    ASSERT_EQ(created.size(), 2u);
    const auto first = static_cast<DesktopSession::Window>(created[0].number("window").value_or(0));
    const auto second =
        static_cast<DesktopSession::Window>(created[1].number("window").value_or(0));
    EXPECT_EQ(session().titleOf(second), "Morvane X client 2");

    EXPECT_TRUE(session().moveResize(second, 300, 250, 400, 220));
    EXPECT_FALSE(session().isMinimised(first));
    ASSERT_TRUE(session().minimise(first));
    ASSERT_TRUE(waitUntil(
        "the window is minimised", [&] { return session().isMinimised(first); }, desktopPoll()));
    ASSERT_TRUE(session().focus(first));
    EXPECT_FALSE(session().isMinimised(first));

    ASSERT_TRUE(session().requestClose(second));
    ASSERT_TRUE(session().awaitEvents(x, "window-closed"));
    EXPECT_TRUE(session().running(x.process));
    ASSERT_TRUE(session().requestClose(first));
    EXPECT_EQ(session().waitForExit(x.process, 10s), 0);
}

class HarnessSound : public HarnessClients {
protected:
    HarnessSound() : HarnessClients(true) {}
};

// A client made busy with sound is seen playing by the sound server's adapter, until it stops.
TEST_F(HarnessSound, AClientPlaysSoundUntilThePlayerEnds) {
    Client x;
    ASSERT_TRUE(session().startClient(xClient(), x));
    // The adapter runs in this process, which is no client of the session.
    const std::string server = "unix:" + (session().runtimeDir() / "pulse" / "native").string();
    const ScopedEnv serverVar("PULSE_SERVER", server.c_str());
    const PulseAudio audio;
    const auto playing = [&] {
        const auto processes = audio.processes();
        return processes && std::any_of(processes->begin(), processes->end(), [&](const auto& p) {
                   return p.pid == x.process.pid && p.runningOutput;
               });
    };
    EXPECT_FALSE(playing());
    const auto player = session().playSound(x.process.pid);
    ASSERT_TRUE(waitUntil("the client plays", playing, desktopPoll()));
    session().signal(player, SIGTERM);
    EXPECT_TRUE(waitUntil(
        "the client is quiet", [&] { return !playing(); }, desktopPoll()));
}

} // namespace
} // namespace morvane::test
