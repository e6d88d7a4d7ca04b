#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What the tap reports. The tap is told when the system turned it off, so that it can turn itself
// back on.
enum class KeyEventType {
    keyDown,
    keyUp,
    flagsChanged, // a modifier key went down or up
    tapDisabledByTimeout,
    tapDisabledByUserInput,
    other,
};

// The modifier keys held during a key event. Other states a platform reports (Caps Lock, the
// side of a key) are not kept: no rule reads them.
struct Modifiers {
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;

    constexpr Modifiers operator|(Modifiers o) const {
        return {command || o.command, shift || o.shift, option || o.option, control || o.control};
    }
    bool operator==(const Modifiers&) const = default;
};

namespace Mod {
inline constexpr Modifiers none{};
inline constexpr Modifiers command{.command = true};
inline constexpr Modifiers shift{.shift = true};
inline constexpr Modifiers option{.option = true};
inline constexpr Modifiers control{.control = true};
} // namespace Mod

// One keyboard event: what the guard's routing reads of it, nothing more.
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    std::int64_t keyCode = 0;
    std::int64_t autorepeat = 0; // nonzero for an auto-repeat of a held key
    Modifiers modifiers;
    std::int64_t sourceUserData = 0;
    // The UTF-16 units the event types under its own flags (up to 4; empty when none).
    std::u16string characters;

    bool operator==(const KeyEvent&) const = default;
};

// The source user data of every key event the program posts itself (the guard's replayed
// shortcuts, Undo Quit's reopen-tab keys), so that its own tap lets them through.
inline constexpr std::int64_t kOwnEventMarker = 19229;

// A key combination: the letter its key types (a to z, lower case) and exactly the modifiers held.
struct KeyChord {
    char16_t letter = 0;
    Modifiers modifiers;
    bool operator==(const KeyChord&) const = default;
};

// A live keyboard event tap. Destroying it removes it from the system.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Detaches the tap for good (it stops seeing events).
    virtual void invalidate() = 0;
    // The combinations whose key-downs the handler must decide. A tap that sees every key (the
    // Mac's) needs no list; one that can only catch chosen combinations (X11's key grabs) catches
    // exactly these, and then also reports the key-ups and modifier changes that follow one of
    // them while it is held. Setting the same list again changes nothing.
    virtual void watch(const std::vector<KeyChord>& chords) { (void)chords; }
    // The watched combinations the system would not give this tap (another program holds them);
    // empty when none.
    virtual std::vector<KeyChord> refusedChords() const { return {}; }
};

// The handler answers the event to pass on, or nothing to swallow it. Runs on the main thread.
using EventTapHandler = std::function<std::optional<KeyEvent>(KeyEventType, const KeyEvent&)>;

// Creating the system-wide keyboard tap (key down, key up, flags changed), posting synthetic key
// events, and the input-monitoring permission.
class KeyboardEvents {
public:
    virtual ~KeyboardEvents() = default;
    // An active tap at the head of the per-user session; none when the system refuses.
    virtual std::unique_ptr<EventTap> createTap(EventTapHandler handler) = 0;
    virtual bool preflightListenAccess() = 0;
    virtual void requestListenAccess() = 0;
    // The characters the event would type with all its modifier flags cleared; none when the
    // copy cannot be made.
    virtual std::optional<std::u16string> charactersWithoutModifiers(const KeyEvent& event) = 0;
    // Posts into the session's event stream (the tap sees it); false when it cannot be made.
    virtual bool post(const KeyEvent& event) = 0;
    // Posts straight to one process.
    virtual bool postToPid(Pid pid, const KeyEvent& event) = 0;
    // How an application is quit by its own means here: true where that is its quit shortcut, so
    // the confirmed ⌘Q is posted on to it; false where the workspace's polite terminate asks it.
    virtual bool quitsByShortcut() const { return false; }
};

// One keyboard layout: what a key types without modifiers.
class KeyLayout {
public:
    virtual ~KeyLayout() = default;
    // The units the key types (display action, no modifiers); none when translation fails.
    virtual std::optional<std::u16string> translate(std::uint16_t keyCode) const = 0;
};

class KeyboardLayouts {
public:
    virtual ~KeyboardLayouts() = default;
    // The current keyboard layout; none when it has no layout data.
    virtual std::shared_ptr<const KeyLayout> current() const = 0;
    // The current ASCII-capable layout; none when there is none.
    virtual std::shared_ptr<const KeyLayout> currentASCIICapable() const = 0;
    // Identifier of the current keyboard input source, or empty.
    virtual std::string currentInputSourceID() const = 0;
    // The key code of the key that types the letter (a to z) on this platform's standard layout:
    // what the guard falls back on when no layout answers or an event carries no usable
    // character. None for any other character or when the platform has no such key. Fixed for
    // the platform, so safe on any thread.
    virtual std::optional<std::int64_t> standardKeyCode(char16_t letter) const = 0;
};

} // namespace morvane
