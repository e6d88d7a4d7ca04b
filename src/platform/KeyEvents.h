#pragma once

#include "platform/Workspace.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// Event types as the tap reports them (the numbering of the system's event services).
enum class KeyEventType : std::int32_t {
    tapDisabledByTimeout = -2,
    tapDisabledByUserInput = -1,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    other = 0,
};

namespace KeyFlags {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
} // namespace KeyFlags

// One keyboard event: what the guard's routing reads of it, nothing more.
struct KeyEvent {
    KeyEventType type = KeyEventType::keyDown;
    std::int64_t keyCode = 0;
    std::int64_t autorepeat = 0; // nonzero for an auto-repeat of a held key
    std::uint64_t flags = 0;     // KeyFlags bits
    std::int64_t sourceUserData = 0;
    // The UTF-16 units the event types under its own flags (up to 4; empty when none).
    std::u16string characters;

    bool operator==(const KeyEvent&) const = default;
};

// A live keyboard event tap. Destroying it removes it from the system.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    // Detaches the tap for good (it stops seeing events).
    virtual void invalidate() = 0;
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
};

} // namespace morvane
