#pragma once

#include "platform/KeyEvents.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

namespace morvane {

// The X modifier masks the keyboard adapter works with, read from the keymap: which real
// modifier Alt, Super, NumLock and ScrollLock are bound to differs between keymaps.
struct X11ModifierMasks {
    std::uint16_t shift = 0;
    std::uint16_t lock = 0;
    std::uint16_t control = 0;
    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    std::uint16_t numLock = 0;
    std::uint16_t scrollLock = 0;
};

// One compiled keymap of the core keyboard, as the key grabs read it. It never changes after it
// is read, so one thread may read it while another replaces it with a newer one.
//
// Key codes are X key codes (8 to 255). A group is a layout of the keymap.
class X11KeyMap {
public:
    // Reads the keymap of `device` on `x`; none when the server does not give one.
    static std::shared_ptr<const X11KeyMap> read(xkb_context* context, xcb_connection_t* x,
                                                 std::int32_t device);
    ~X11KeyMap();
    X11KeyMap(const X11KeyMap&) = delete;
    X11KeyMap& operator=(const X11KeyMap&) = delete;

    const X11ModifierMasks& masks() const { return masks_; }
    std::uint32_t groupCount() const;

    // The keys to grab for a letter (a to z) under `group`: the key that types it there without
    // modifiers and, where it differs, the one of the first group that types every Latin letter.
    // Empty when no group has such a key; never key code 0.
    std::vector<std::uint8_t> keysForLetter(char16_t letter, std::uint32_t group) const;

    // The modifiers of the port that an X modifier state holds (exactly; lock keys ignored).
    Modifiers modifiersOf(std::uint32_t state) const;
    // The X mask of the port's modifiers; none when one of them is bound to no modifier here.
    std::optional<std::uint16_t> maskOf(Modifiers modifiers) const;
    // Every combination of the lock modifiers that exist here (Lock, NumLock, ScrollLock), the
    // empty one first: a grab must be made for each, as X matches the state exactly.
    std::vector<std::uint16_t> lockVariants() const;
    // The modifiers a key sets while it is down (Control_L sets Control); 0 for other keys.
    std::uint16_t modifiersOfKey(std::uint8_t key) const;

    // What the key types under `group` with Shift and the lock keys as in `state` and without
    // Control, Alt and Super: Ctrl+Shift+Q types "Q".
    std::u16string typed(std::uint8_t key, std::uint32_t state, std::uint32_t group) const;
    // What the key types under `group` with no modifier at all; none when it types nothing.
    std::optional<std::u16string> plain(std::uint8_t key, std::uint32_t group) const;

private:
    explicit X11KeyMap(xkb_keymap* keymap);
    std::optional<std::uint8_t> keyTyping(std::uint32_t sym, std::uint32_t group) const;
    std::optional<std::uint32_t> firstLatinGroup() const;
    std::uint16_t maskOfKeySym(std::uint32_t sym) const;

    xkb_keymap* keymap_ = nullptr;
    X11ModifierMasks masks_;
    std::array<std::uint16_t, 256> keyModifiers_{};
};

} // namespace morvane
