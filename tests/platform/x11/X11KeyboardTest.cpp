#include "platform/x11/X11Keyboard.h"

#include "desktop/DesktopTest.h"
#include "desktop/PhysicalKeyboard.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Key codes of the evdev keymap every current X server uses.
constexpr std::uint8_t kQ = 24;
constexpr std::uint8_t kW = 25;
constexpr std::uint8_t kA = 38;
constexpr std::uint8_t kC = 54;
constexpr std::uint8_t kControl = 37;
constexpr std::uint8_t kShift = 50;
constexpr std::uint8_t kAlt = 64;
constexpr std::uint8_t kCapsLock = 66;
constexpr std::uint8_t kNumLock = 77;
constexpr std::uint8_t kSpace = 65;

// A main queue run by the test's own thread, which it wakes through an eventfd so that a
// waiting test answers a grabbed press at once.
class PumpedQueue final : public MainQueue {
public:
    PumpedQueue() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~PumpedQueue() override { close(fd_); }
    void post(Task task) override {
        {
            std::lock_guard held(lock_);
            tasks_.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = write(fd_, &one, sizeof one);
    }
    TimerId after(double, Task task) override { return post(std::move(task)), 0; }
    TimerId every(double, double, Task) override { return 0; }
    TimerId afterWithTolerance(double, double, Task task) override {
        return post(std::move(task)), 0;
    }
    void cancel(TimerId) override {}
    void sync(const Task& task) override { task(); }
    bool isMainThread() const override { return true; }

    void run() {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = read(fd_, &count, sizeof count);
        while (true) {
            Task task;
            {
                std::lock_guard held(lock_);
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
    std::mutex lock_;
    std::deque<Task> tasks_;
};

// The "physical" keyboard by key code, so that the adapter's injection meets the key state a
// real keyboard leaves.
class PhysicalKeys {
public:
    explicit PhysicalKeys(const std::string& display) : keys_(PhysicalKeyboard::open(display)) {}
    bool ready() const { return keys_ != nullptr; }

    void down(std::uint8_t key) { keys_->pressCode(key); }
    void up(std::uint8_t key) { keys_->releaseCode(key); }
    // Presses the keys in order and releases them the other way round.
    void chord(const std::vector<std::uint8_t>& keys) {
        for (const auto key : keys)
            down(key);
        for (auto it = keys.rbegin(); it != keys.rend(); ++it)
            up(*it);
    }
    void tap(std::uint8_t key) { chord({key}); }

private:
    std::unique_ptr<PhysicalKeyboard> keys_;
};

// A window with the input focus that records the key events it is given.
class FocusedClient {
public:
    struct Key {
        bool press = false;
        std::uint8_t code = 0;
        std::uint16_t state = 0;
        Clock::time_point at;
    };

    explicit FocusedClient(const std::string& display) {
        x_ = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        window_ = xcb_generate_id(x_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(x_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                          &events);
        xcb_map_window(x_, window_);
        xcb_set_input_focus(x_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
    }
    ~FocusedClient() { xcb_disconnect(x_); }
    int fd() const { return xcb_get_file_descriptor(x_); }
    xcb_connection_t* connection() const { return x_; }

    // Marks the sets and deletions of a property of the root window among the keys.
    void watchRoot(const char* property) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
        auto* atom = xcb_intern_atom_reply(
            x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(property)), property),
            nullptr);
        watched_ = atom ? atom->atom : 0;
        std::free(atom);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(x_, screen->root, XCB_CW_EVENT_MASK, &events);
        std::free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
    }

    void read() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY) {
                const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (change->atom == watched_)
                    marks.emplace_back(change->state == XCB_PROPERTY_NEW_VALUE, keys.size());
            }
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                keys.push_back({type == XCB_KEY_PRESS, key->detail, key->state, Clock::now()});
            }
            std::free(event);
        }
    }
    int presses(std::uint8_t code) const {
        return static_cast<int>(std::count_if(
            keys.begin(), keys.end(), [&](const Key& k) { return k.press && k.code == code; }));
    }
    int releases(std::uint8_t code) const {
        return static_cast<int>(std::count_if(
            keys.begin(), keys.end(), [&](const Key& k) { return !k.press && k.code == code; }));
    }

    std::vector<Key> keys;
    // Whether the watched property was set (or deleted), and how many keys had come before.
    std::vector<std::pair<bool, std::size_t>> marks;

private:
    xcb_connection_t* x_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t watched_ = 0;
};

KeyEvent keyEvent(KeyEventType type, std::uint8_t code, Modifiers modifiers = Mod::none) {
    KeyEvent event;
    event.type = type;
    event.keyCode = code;
    event.modifiers = modifiers;
    return event;
}

struct Seen {
    KeyEventType type;
    KeyEvent event;
};

class X11KeyboardTest : public DesktopTest {
protected:
    X11KeyboardTest() : DesktopTest({.trayHost = false, .windowManager = false}) {}

    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        keys_ = std::make_unique<PhysicalKeys>(session().display());
        ASSERT_TRUE(keys_->ready()) << "no \"Xvfb keyboard\" device";
        client_ = std::make_unique<FocusedClient>(session().display());
        keyboard_ = openKeyboard();
        ASSERT_TRUE(keyboard_);
    }

    std::unique_ptr<X11Keyboard> openKeyboard() {
        return X11Keyboard::open(
            queue_, [this] { return frontmost_; }, session().display());
    }

    // A tap that records what it is given and answers as `pass` says.
    std::unique_ptr<EventTap> tap(std::vector<KeyChord> chords, bool passKeyDowns = false) {
        pass_ = passKeyDowns;
        auto t = keyboard_->createTap([this](KeyEventType type, const KeyEvent& event) {
            seen_.push_back({type, event});
            const bool pass = type != KeyEventType::keyDown || pass_;
            return pass ? std::optional<KeyEvent>(event) : std::nullopt;
        });
        if (t)
            t->watch(chords);
        return t;
    }

    // Runs the main queue and reads the client until `done` holds or the bound passes.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
        const auto end = Clock::now() + bound;
        while (true) {
            queue_.run();
            client_->read();
            if (done())
                return true;
            if (Clock::now() >= end)
                return false;
            pollfd fds[2] = {{client_->fd(), POLLIN, 0}, {queue_.fd(), POLLIN, 0}};
            poll(fds, 2, 5);
        }
    }
    // Lets whatever is in flight arrive: a key is sent after it, as a marker that must come.
    void settle() {
        const int before = client_->presses(kSpace);
        keys_->tap(kSpace);
        ASSERT_TRUE(pump([&] { return client_->presses(kSpace) > before; })) << "marker key lost";
    }
    int keyDownsSeen(std::uint8_t code) const {
        return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) {
            return s.type == KeyEventType::keyDown && s.event.keyCode == code;
        }));
    }
    std::optional<std::u16string> plain(std::uint8_t key) {
        return keyboard_->charactersWithoutModifiers(keyEvent(KeyEventType::keyDown, key));
    }
    std::string describe() const {
        std::string text = "client got:";
        for (const auto& k : client_->keys)
            text += std::string(k.press ? " +" : " -") + std::to_string(k.code) + "/" +
                    std::to_string(k.state);
        text += "; tap got:";
        for (const auto& s : seen_)
            text += " " + std::to_string(static_cast<int>(s.type)) + ":" +
                    std::to_string(s.event.keyCode) + "r" + std::to_string(s.event.autorepeat);
        return text;
    }
    void setLayout(const std::vector<std::string>& arguments) {
        ASSERT_EQ(session().runTool("setxkbmap", arguments), 0) << "setxkbmap (x11-xkb-utils)";
    }

    PumpedQueue queue_;
    std::optional<Pid> frontmost_;
    std::unique_ptr<PhysicalKeys> keys_;
    std::unique_ptr<FocusedClient> client_;
    std::unique_ptr<X11Keyboard> keyboard_;
    std::vector<Seen> seen_;
    bool pass_ = false;
    std::unique_ptr<EventTap> replacement_;
};

const KeyChord kCtrlQ{u'q', Mod::command};
const KeyChord kCtrlShiftQ{u'q', Mod::command | Mod::shift};
const KeyChord kCtrlW{u'w', Mod::command};

TEST_F(X11KeyboardTest, ASwallowedPressReachesNoOneAndAPassedOneArrivesAsTheRealPress) {
    auto t = tap({kCtrlQ, kCtrlShiftQ});
    ASSERT_TRUE(t && t->isEnabled());
    EXPECT_TRUE(t->refusedChords().empty());

    keys_->chord({kControl, kQ});
    // While it is held its release is reported to the tap too, and goes to no one.
    ASSERT_TRUE(pump([&] {
        return std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
            return s.type == KeyEventType::keyUp && s.event.keyCode == kQ;
        });
    }));
    settle();
    EXPECT_EQ(keyDownsSeen(kQ), 1);
    EXPECT_EQ(client_->presses(kQ), 0);
    EXPECT_EQ(client_->presses(kControl), 1) << "the Control key itself is not grabbed";
    const KeyEvent& swallowed = seen_.front().event;
    EXPECT_EQ(swallowed.keyCode, kQ);
    EXPECT_EQ(swallowed.autorepeat, 0);
    EXPECT_EQ(swallowed.modifiers, Mod::command);
    EXPECT_EQ(swallowed.characters, u"q");
    EXPECT_EQ(client_->releases(kQ), 0);

    seen_.clear();
    pass_ = true;
    keys_->chord({kControl, kShift, kQ});
    ASSERT_TRUE(pump([&] { return client_->presses(kQ) == 1; }));
    ASSERT_EQ(keyDownsSeen(kQ), 1);
    EXPECT_EQ(seen_.front().event.modifiers, Mod::command | Mod::shift);
    EXPECT_EQ(seen_.front().event.characters, u"Q");
    const auto press = std::find_if(client_->keys.begin(), client_->keys.end(),
                                    [](const auto& k) { return k.press && k.code == kQ; });
    EXPECT_EQ(press->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT),
              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    EXPECT_TRUE(pump([&] { return client_->releases(kQ) == 1; }));
}

// The lock keys change the X state, which a grab must match exactly; other combinations with
// the same letter, and other letters, must never be caught.
TEST_F(X11KeyboardTest, CatchesTheChordUnderEveryLockKeyAndNothingElse) {
    auto t = tap({kCtrlQ});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> locks; // tapped before and after, to turn them on and off
        std::vector<std::uint8_t> chord;
        bool caught;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Q", {}, {kControl, kQ}, true},
        {"NumLock on, Ctrl+Q", {kNumLock}, {kControl, kQ}, true},
        {"CapsLock on, Ctrl+Q", {kCapsLock}, {kControl, kQ}, true},
        {"both on, Ctrl+Q", {kNumLock, kCapsLock}, {kControl, kQ}, true},
        {"Ctrl+Alt+Q", {}, {kControl, kAlt, kQ}, false},
        {"Ctrl+Shift+Q unwatched", {}, {kControl, kShift, kQ}, false},
        {"plain q", {}, {kQ}, false},
        {"Ctrl+C", {}, {kControl, kC}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen_.clear();
        client_->keys.clear();
        for (const auto lock : c.locks)
            keys_->tap(lock);
        keys_->chord(c.chord);
        for (const auto lock : c.locks)
            keys_->tap(lock);
        settle();
        const std::uint8_t letter = c.chord.back();
        EXPECT_EQ(keyDownsSeen(letter), c.caught ? 1 : 0);
        EXPECT_EQ(client_->presses(letter), c.caught ? 0 : 1);
    }
}

std::optional<long> contextSwitchesOf(const std::string& thread) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != thread)
            continue;
        std::ifstream status(task.path() / "status");
        long total = 0;
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos)
                total += std::stol(line.substr(line.find(':') + 1));
        return total;
    }
    return std::nullopt;
}

TEST_F(X11KeyboardTest, UnguardedKeysNeverWakeTheThread) {
    auto t = tap({kCtrlQ, kCtrlW});
    // The first key of a keyboard makes the server announce it, and the thread reads its
    // keymap: the count starts once the thread has gone quiet.
    settle();
    auto before = contextSwitchesOf("morvane.keys");
    ASSERT_TRUE(before) << "no thread named morvane.keys";
    for (auto last = std::optional<long>(); last != before;) {
        last = before;
        std::this_thread::sleep_for(100ms);
        before = contextSwitchesOf("morvane.keys");
    }
    const int kKeys = std::getenv("KEYS") ? std::atoi(std::getenv("KEYS")) : 200;
    // Plain letters, the guarded letters without Control, and Control with other letters.
    const std::vector<std::vector<std::uint8_t>> typed = {
        {kA}, {kQ}, {kW}, {kC}, {kControl, kA}, {kControl, kC}, {kShift, kQ}, {kAlt, kW}};
    for (int i = 0; i < kKeys; ++i)
        keys_->chord(typed[static_cast<std::size_t>(i) % typed.size()]);
    settle();
    const auto after = contextSwitchesOf("morvane.keys");
    ASSERT_TRUE(after);
    std::cout << "context switches of morvane.keys over " << kKeys
              << " unguarded keys: " << (*after - *before) << "\n";
    EXPECT_LE(*after - *before, 2);
    EXPECT_TRUE(seen_.empty());
}

// The layout decides which key types q: the grab follows it, also when it changes while the
// tap runs, and a Cyrillic group in front still has the Latin group's key grabbed.
TEST_F(X11KeyboardTest, GrabsTheKeyThatTypesTheLetterUnderTheLayoutInUse) {
    auto t = tap({kCtrlQ});
    auto caught = [&](std::uint8_t key) {
        seen_.clear();
        client_->keys.clear();
        keys_->chord({kControl, key});
        settle();
        const bool tapped = keyDownsSeen(key) == 1;
        EXPECT_EQ(client_->presses(key), tapped ? 0 : 1) << "key " << int(key);
        return tapped;
    };
    setLayout({"fr"});
    // The layout is read by the thread when the server announces it.
    ASSERT_TRUE(pump([&] { return plain(kA) == u"q"; }));
    EXPECT_TRUE(caught(kA)) << "the key that types q in fr";
    EXPECT_FALSE(caught(kQ)) << "Ctrl+A in fr";

    setLayout({"us"});
    ASSERT_TRUE(pump([&] { return plain(kQ) == u"q"; }));
    EXPECT_TRUE(caught(kQ)) << "Ctrl+Q leaked after switching back to us";
    EXPECT_FALSE(caught(kA));

    setLayout({"-layout", "us,ru"});
    xcb_connection_t* x = client_->connection();
    std::free(xcb_xkb_use_extension_reply(x, xcb_xkb_use_extension(x, 1, 0), nullptr));
    xcb_xkb_latch_lock_state(x, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, 1, 0, 0, 0);
    xcb_flush(x);
    ASSERT_TRUE(pump([&] { return plain(kQ) == u"й"; }));
    EXPECT_TRUE(caught(kQ)) << "Ctrl+Q with the Russian group in front";
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front().event.characters, u"й");
}

TEST_F(X11KeyboardTest, NamesTheChordsAnotherProgramHolds) {
    xcb_connection_t* other = xcb_connect(session().display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    auto* error =
        xcb_request_check(other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL, kW,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    auto t = tap({kCtrlQ, kCtrlW});
    EXPECT_EQ(t->refusedChords(), std::vector<KeyChord>{kCtrlW});
    // The other program keeps its key; the rest is guarded as before.
    keys_->chord({kControl, kW});
    keys_->chord({kControl, kQ});
    ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 1; }));
    EXPECT_EQ(keyDownsSeen(kW), 0);
    // Once it lets go the combination is grabbed at the next change of what is watched.
    xcb_disconnect(other);
    t->watch({kCtrlW});
    EXPECT_TRUE(t->refusedChords().empty());
}

// The confirmed shortcut goes to the application while the user still holds the key: one press
// and one release, with Control even when the user has let go of it, inside the root property
// that marks the program's own keys.
TEST_F(X11KeyboardTest, APostedChordArrivesOnceWhileTheUserHoldsTheKey) {
    auto t = tap({kCtrlQ});
    client_->watchRoot("_MORVANE_INJECTING");
    for (const bool letGoOfControl : {false, true}) {
        SCOPED_TRACE(letGoOfControl ? "Control let go" : "Control held");
        seen_.clear();
        client_->keys.clear();
        client_->marks.clear();
        keys_->down(kControl);
        keys_->down(kQ);
        ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 1; }));
        if (letGoOfControl) {
            keys_->up(kControl);
            ASSERT_TRUE(pump([&] { return seen_.size() == 2; })) << describe();
            EXPECT_EQ(seen_.back().type, KeyEventType::flagsChanged);
        }
        KeyEvent event = keyEvent(KeyEventType::keyDown, kQ, Mod::command);
        event.sourceUserData = 19229;
        ASSERT_TRUE(keyboard_->post(event));
        event.type = KeyEventType::keyUp;
        ASSERT_TRUE(keyboard_->post(event));
        ASSERT_TRUE(pump([&] { return client_->marks.size() == 2; })) << describe();
        keys_->up(kQ);
        if (!letGoOfControl)
            keys_->up(kControl);
        settle();
        EXPECT_EQ(client_->presses(kQ), 1) << describe();
        EXPECT_EQ(client_->releases(kQ), 1);
        const auto press = std::find_if(client_->keys.begin(), client_->keys.end(),
                                        [](const auto& k) { return k.press && k.code == kQ; });
        ASSERT_NE(press, client_->keys.end());
        EXPECT_TRUE(press->state & XCB_MOD_MASK_CONTROL);
        // Set, then deleted, with the injected press and release (and nothing else) between.
        const auto at = static_cast<std::size_t>(press - client_->keys.begin());
        EXPECT_EQ(client_->marks,
                  (std::vector<std::pair<bool, std::size_t>>{{true, at}, {false, at + 2}}));
        EXPECT_EQ(keyDownsSeen(kQ), 1) << "the injected press passed through the grab";
    }
    // The grabs are back: the next Ctrl+Q is caught again.
    keys_->chord({kControl, kQ});
    EXPECT_TRUE(pump([&] { return keyDownsSeen(kQ) == 2; })) << describe();
    settle();
    EXPECT_EQ(client_->presses(kQ), 1);
}

// Without a grabbed press to say which keyboard is in use, the core test device types it, with
// Control latched as the user no longer holds it.
TEST_F(X11KeyboardTest, APostWithNoKeyboardKnownStillArrivesWithItsModifiers) {
    frontmost_ = getpid();
    KeyEvent event = keyEvent(KeyEventType::keyDown, kQ, Mod::command);
    EXPECT_FALSE(keyboard_->postToPid(getpid() + 1, event)) << "not the frontmost process";
    ASSERT_TRUE(keyboard_->postToPid(getpid(), event));
    event.type = KeyEventType::keyUp;
    ASSERT_TRUE(keyboard_->postToPid(getpid(), event));
    ASSERT_TRUE(pump([&] { return client_->releases(kQ) == 1; }));
    EXPECT_EQ(client_->presses(kQ), 1);
    EXPECT_TRUE(client_->keys.front().state & XCB_MOD_MASK_CONTROL);
    EXPECT_FALSE(keyboard_->post(keyEvent(KeyEventType::keyDown, 0)));
}

TEST_F(X11KeyboardTest, RepeatsOfASwallowedKeyAreReportedAsRepeatsAndSwallowed) {
    auto t = tap({kCtrlQ});
    keys_->down(kControl);
    keys_->down(kQ);
    // A press of a key that is down already is what the server makes of auto-repeat.
    keys_->down(kQ);
    keys_->down(kQ);
    ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 3; }));
    keys_->up(kControl);
    keys_->up(kQ);
    ASSERT_TRUE(pump([&] {
        return std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
            return s.type == KeyEventType::keyUp && s.event.keyCode == kQ;
        });
    }));
    settle();
    std::vector<std::int64_t> repeats;
    for (const Seen& s : seen_)
        if (s.type == KeyEventType::keyDown)
            repeats.push_back(s.event.autorepeat);
    EXPECT_EQ(repeats, (std::vector<std::int64_t>{0, 1, 1}));
    EXPECT_EQ(client_->presses(kQ), 0);
    EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
        return s.type == KeyEventType::flagsChanged && s.event.modifiers == Mod::none;
    })) << "letting go of Control while Q is held is a modifier change";
}

// A main thread that never answers must not keep the user's key: it is replayed.
TEST_F(X11KeyboardTest, APressTheMainThreadDoesNotDecideIsReplayedAfterASecond) {
    auto t = tap({kCtrlQ});
    const auto start = Clock::now();
    keys_->chord({kControl, kQ});
    // Only the client is read: the queue, and with it the handler, does not run.
    const auto end = start + 10s;
    while (client_->presses(kQ) == 0 && Clock::now() < end) {
        pollfd fd{client_->fd(), POLLIN, 0};
        poll(&fd, 1, 20);
        client_->read();
    }
    const auto waited = Clock::now() - start;
    EXPECT_EQ(client_->presses(kQ), 1);
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    std::cout << "undecided press replayed after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
    // The late answer (swallow) changes nothing; the tap then hears that it was overruled, as
    // a tap the system turned off for being slow does, so that a hold begun for the press ends.
    settle();
    EXPECT_EQ(keyDownsSeen(kQ), 1);
    ASSERT_FALSE(seen_.empty());
    EXPECT_EQ(seen_.front().type, KeyEventType::keyDown);
    EXPECT_TRUE(std::any_of(seen_.begin(), seen_.end(), [](const Seen& s) {
        return s.type == KeyEventType::tapDisabledByTimeout;
    })) << describe();
    EXPECT_TRUE(t->isEnabled());
    keys_->chord({kControl, kQ});
    ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) == 2; }));
    settle();
    EXPECT_EQ(client_->presses(kQ), 1);

    // An adapter that ends while a press waits lets it go on at once, not after the timeout.
    keys_->chord({kControl, kQ});
    const auto ending = Clock::now();
    std::this_thread::sleep_for(50ms); // the press reaches the adapter and freezes the keyboard
    t.reset();
    keyboard_.reset();
    EXPECT_TRUE(pump([&] { return client_->presses(kQ) == 2; }));
    EXPECT_LT(Clock::now() - ending, 700ms);
}

TEST_F(X11KeyboardTest, KeysFlowOnceTheTapIsOffEndedOrGone) {
    const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<EventTap>&)>>>
        ways = {
            {"disabled", [](auto& t) { t->setEnabled(false); }},
            {"invalidated", [](auto& t) { t->invalidate(); }},
            {"destroyed", [](auto& t) { t.reset(); }},
            {"replaced", [&](auto&) { replacement_ = keyboard_->createTap({}); }},
            {"keyboard destroyed", [&](auto&) { keyboard_.reset(); }},
        };
    for (const auto& [name, end] : ways) {
        SCOPED_TRACE(name);
        if (!keyboard_)
            keyboard_ = openKeyboard();
        auto t = tap({kCtrlQ});
        client_->keys.clear();
        end(t);
        keys_->chord({kControl, kQ});
        EXPECT_TRUE(pump([&] { return client_->presses(kQ) == 1; }));
        if (t && std::string(name) != "keyboard destroyed") {
            EXPECT_FALSE(t->isEnabled());
            EXPECT_TRUE(t->refusedChords().empty());
        }
        t.reset();
        replacement_.reset();
    }
    // A disabled tap that is enabled again catches again.
    keyboard_ = openKeyboard();
    auto t = tap({kCtrlQ});
    t->setEnabled(false);
    t->setEnabled(true);
    seen_.clear();
    keys_->chord({kControl, kQ});
    EXPECT_TRUE(pump([&] { return keyDownsSeen(kQ) == 1; }));
}

// A tap that ends while the user holds a swallowed key lets go of the keyboard at once: what the
// user types next is not caught by the grab that key began.
TEST_F(X11KeyboardTest, EndingTheTapWhileASwallowedKeyIsHeldLetsTheKeyboardGo) {
    for (const bool disable : {true, false}) {
        SCOPED_TRACE(disable ? "disabled" : "destroyed");
        auto t = tap({kCtrlQ});
        client_->keys.clear();
        keys_->down(kControl);
        keys_->down(kQ);
        ASSERT_TRUE(pump([&] { return keyDownsSeen(kQ) >= 1; }));
        if (disable)
            t->setEnabled(false);
        else
            t.reset();
        keys_->tap(kC);
        EXPECT_TRUE(pump([&] { return client_->presses(kC) == 1; })) << describe();
        keys_->up(kQ);
        keys_->up(kControl);
        settle();
        seen_.clear();
    }
}

// What a replayed press costs: a round trip through this thread and the main queue before the
// application gets it, set against the same presses with nothing grabbed.
TEST_F(X11KeyboardTest, AReplayedPressArrivesAboutAsSoonAsAnUngrabbedOne) {
    constexpr int kPresses = 200;
    auto measure = [&](const std::vector<KeyChord>& chords) {
        auto t = tap(chords, true);
        client_->keys.clear();
        std::vector<double> ms;
        keys_->down(kControl);
        for (int i = 0; i < kPresses; ++i) {
            const auto sent = Clock::now();
            keys_->down(kQ);
            if (!pump([&] { return client_->presses(kQ) == i + 1; }))
                break;
            const auto got = std::find_if(client_->keys.rbegin(), client_->keys.rend(),
                                          [](const auto& k) { return k.press && k.code == kQ; });
            ms.push_back(std::chrono::duration<double, std::milli>(got->at - sent).count());
            keys_->up(kQ);
            if (!pump([&] { return client_->releases(kQ) == i + 1; }))
                break;
        }
        keys_->up(kControl);
        std::sort(ms.begin(), ms.end());
        return ms;
    };
    const auto plain = measure({});
    seen_.clear();
    const auto replayed = measure({kCtrlQ});
    ASSERT_EQ(plain.size(), static_cast<std::size_t>(kPresses));
    ASSERT_EQ(replayed.size(), static_cast<std::size_t>(kPresses));
    EXPECT_EQ(keyDownsSeen(kQ), kPresses) << "every press went through the tap";
    auto at = [](const std::vector<double>& v, double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    std::cout << "press to client over " << kPresses << " presses, median / p95: without tap "
              << at(plain, 0.5) << " / " << at(plain, 0.95) << " ms, replayed " << at(replayed, 0.5)
              << " / " << at(replayed, 0.95) << " ms\n";
    // The goal is well under a millisecond added; the bound only catches a press that waits
    // for something (a timer, the decision timeout) on a loaded machine.
    EXPECT_LT(at(replayed, 0.5) - at(plain, 0.5), 20.0);
}

class X11KeyboardWithoutXTestTest : public DesktopTest {
protected:
    X11KeyboardWithoutXTestTest()
        : DesktopTest({.trayHost = false,
                       .windowManager = false,
                       .serverArguments = {"-extension", "XTEST"}}) {}
};

// Keys it could grab but never post would leave a hold without its quit: no adapter at all.
TEST_F(X11KeyboardWithoutXTestTest, IsNoneWithoutXTest) {
    PumpedQueue queue;
    EXPECT_EQ(X11Keyboard::open(queue, {}, session().display()), nullptr);
}

TEST(X11KeyboardUnreachableTest, IsNoneWithoutADisplay) {
    PumpedQueue queue;
    EXPECT_EQ(X11Keyboard::open(queue, {}, ":9987"), nullptr);
}

} // namespace
} // namespace morvane::test
