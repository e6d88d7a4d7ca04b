#pragma once

#include "platform/KeyEvents.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace morvane {

// The keyboard layouts of an X display, read through XKB on a connection of its own (never the
// toolkit's, whose events belong to the toolkit's loop).
//
// Key codes are X key codes as they are (8 to 255), carried unchanged in the port's integers.
// The groups of the keymap are the layouts; the current one is the group the server reports.
//
// Threads: every call may come from any thread (the main thread and the guard's background work
// both read layouts); one lock guards the connection and the keymap. There is no thread of its
// own: each call first applies the keymap and group changes the server has announced since the
// last call, so an answer is never older than the events that had arrived when it was asked,
// unless another client holds the server: then the last keymap answers until the server does.
// The layouts handed out are snapshots that stay valid and unchanged after later changes.
class XkbLayouts final : public KeyboardLayouts {
public:
    // Connects to `display` (the DISPLAY variable when empty); none when the display cannot be
    // reached, lacks XKB, or has no core keyboard keymap.
    static std::unique_ptr<XkbLayouts> open(const std::string& display = {});
    ~XkbLayouts() override;
    XkbLayouts(const XkbLayouts&) = delete;
    XkbLayouts& operator=(const XkbLayouts&) = delete;

    std::shared_ptr<const KeyLayout> current() const override;
    // The current group when it types the Latin letters, else the first group that does.
    std::shared_ptr<const KeyLayout> currentASCIICapable() const override;
    // The current group's layout as the keymap was asked for: "us", "fr", "de(nodeadkeys)"; the
    // keymap's own group name when the display does not say how it was asked for.
    std::string currentInputSourceID() const override;
    // The key that types the letter in the first Latin group; without one, the key of a US
    // keyboard with the usual evdev key codes. Never key code 0 (X's "any key").
    std::optional<std::int64_t> standardKeyCode(char16_t letter) const override;

    static constexpr int kMinKeyCode = 8;
    static constexpr int kMaxKeyCode = 255;

private:
    struct Group;

    XkbLayouts() = default;
    bool connect(const std::string& display);
    bool selectEvents();
    bool reloadKeymap() const;
    void reloadLayoutNames() const;
    void applyPendingEvents() const;
    bool serverAnswers() const;
    std::uint32_t currentGroup() const;
    std::optional<std::uint32_t> firstLatinGroup() const;

    mutable std::mutex lock_;
    xcb_connection_t* x_ = nullptr;
    std::int32_t device_ = -1;
    std::uint8_t xkbEvent_ = 0;
    std::uint32_t root_ = 0;
    std::uint32_t rulesNamesAtom_ = 0;
    xkb_context* context_ = nullptr;
    // What the display's events renew; the lock guards them.
    mutable xkb_keymap* keymap_ = nullptr;
    mutable xkb_state* state_ = nullptr;
    // One entry per group of the keymap, rebuilt with it.
    mutable std::vector<std::shared_ptr<const Group>> groups_;
    // The layouts as asked for, one per group, from the display's rules names.
    mutable std::vector<std::string> layoutNames_;
    // Changes announced but not read yet, and until when a server found not answering is not
    // asked again.
    mutable bool keymapStale_ = false;
    mutable bool namesStale_ = false;
    mutable std::chrono::steady_clock::time_point askAgainAt_{};
};

} // namespace morvane
