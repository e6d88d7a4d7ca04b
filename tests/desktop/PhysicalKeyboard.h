#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xcb_connection_t;

namespace morvane::test {

namespace clients {
class XkbKeymap;
}

using KeySym = std::uint32_t; // an X keysym: XKB_KEY_q, XKB_KEY_Control_L
using KeyCode = std::uint8_t;

// A key event the keyboard sent, stamped (CLOCK_MONOTONIC, nanoseconds) as it was written to
// the server, for the latency from the key to a client.
struct SentKey {
    KeyCode keyCode = 0;
    bool press = false;
    std::int64_t sentNs = 0;
};

// What typing one character takes under a layout: the modifier keys held, then the key.
struct Keystroke {
    KeyCode keyCode = 0;
    std::vector<KeyCode> modifiers;
};

// The keyboard of a test's X server as a person types on it: XTest device events on the
// server's own keyboard ("Xvfb keyboard"), never on the XTest keyboard of the connection, which
// is the device a program under test injects its own keys on. Keys reach grabs and clients as
// from a real keyboard: a second press of a key already down on another device is seen, and
// the source device of every key is the physical one.
//
// Keysyms are looked up in the server's keymap as it is now (a setxkbmap between two calls is
// seen), so under "fr" XKB_KEY_q is the key a French keyboard types q with. Keys still down
// when the keyboard is destroyed are released.
class PhysicalKeyboard {
public:
    // Connects to `display` and finds its keyboard device; none with the reason in `failure`.
    static std::unique_ptr<PhysicalKeyboard> open(const std::string& display,
                                                  std::string* failure = nullptr);
    ~PhysicalKeyboard();
    PhysicalKeyboard(const PhysicalKeyboard&) = delete;
    PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

    // The XInput device the keys come from.
    int deviceId() const { return device_; }

    // The key that types `sym`: in the current layout first, at the lowest level; else in the
    // first layout that has it (a Latin shortcut under a Cyrillic layout). Never key code 0.
    std::optional<KeyCode> keyCodeOf(KeySym sym);
    // The keys that type `character` in the current layout, none when it has no key there.
    std::optional<Keystroke> keystrokeFor(char32_t character);

    // Each is one event, written at once; false when the key is unknown or the display is gone.
    bool press(KeySym sym);
    bool release(KeySym sym); // the key `press(sym)` pressed, even after a layout change
    bool pressCode(KeyCode key);
    bool releaseCode(KeyCode key);
    bool tap(KeySym sym);
    bool tapCode(KeyCode key);
    // The modifiers pressed in order, the key held for `hold`, then all released in reverse:
    // chord({XKB_KEY_Control_L}, XKB_KEY_q, 100ms) is a Ctrl+Q held for 100 ms.
    bool chord(const std::vector<KeySym>& modifiers, KeySym key, std::chrono::milliseconds hold);
    // Types UTF-8 text under the current layout, `gap` between every two events so a client
    // is measured rather than flooded; false (having typed nothing) when a character has no key.
    bool type(std::string_view text,
              std::chrono::microseconds gap = std::chrono::microseconds(500));
    // Waits until the server has handled every event sent so far.
    bool sync();

    const std::vector<SentKey>& sent() const { return sent_; }
    void clearSent() { sent_.clear(); }

private:
    PhysicalKeyboard();
    std::optional<std::string> connect(const std::string& display);
    bool send(KeyCode key, bool press);
    void refreshKeymap();
    const std::map<char32_t, Keystroke>& strokes();

    xcb_connection_t* x_ = nullptr;
    std::uint32_t root_ = 0;
    int device_ = -1;
    std::uint8_t deviceEventBase_ = 0;
    std::unique_ptr<clients::XkbKeymap> keymap_;
    std::vector<SentKey> sent_;
    std::map<KeySym, KeyCode> pressedBySym_;
    std::vector<KeyCode> down_;
    // The characters the current keymap and group type, rebuilt when either changes.
    std::map<char32_t, Keystroke> strokes_;
    std::uint32_t strokesGroup_ = ~0u;
    std::uint64_t strokesGeneration_ = 0;
};

// `count` printable ASCII characters (space to tilde) from a fixed seed, the same every run.
std::string randomText(std::size_t count, unsigned seed = 20261221);

// CLOCK_MONOTONIC in nanoseconds, the clock of the clients' logs.
std::int64_t monotonicNs();

} // namespace morvane::test
