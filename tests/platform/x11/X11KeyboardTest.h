#pragma once

#include "desktop/DesktopTest.h"
#include "desktop/PhysicalKeyboard.h"
#include "platform/x11/X11Keyboard.h"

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

// What the keyboard adapter's tests share: a private X server without a window manager, its
// own keyboard typed on by key code, a focused window that logs what it gets, and a main queue
// the test runs.
namespace morvane::test::x11keys {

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

inline KeyEvent keyEvent(KeyEventType type, std::uint8_t code, Modifiers modifiers = Mod::none) {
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
    X11KeyboardTest()
        : DesktopTest({.trayHost = false, .windowManager = false, .tools = {"setxkbmap"}}) {}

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

inline const KeyChord kCtrlQ{u'q', Mod::command};
inline const KeyChord kCtrlShiftQ{u'q', Mod::command | Mod::shift};
inline const KeyChord kCtrlW{u'w', Mod::command};

} // namespace morvane::test::x11keys
