#include "platform/x11/X11KeyMap.h"

#include "platform/x11/X11KeyText.h"

#include <algorithm>
#include <memory>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace morvane {

namespace {

constexpr xkb_keycode_t kMinKey = 8;
constexpr xkb_keycode_t kMaxKey = 255;
// The real modifiers the core protocol fixes; xkbcommon-x11 gives them these indices too.
constexpr std::uint16_t kShift = 1U << 0;
constexpr std::uint16_t kLock = 1U << 1;
constexpr std::uint16_t kControl = 1U << 2;
constexpr std::uint16_t kRealModifiers = 0xff;

struct StateFree {
    void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using State = std::unique_ptr<xkb_state, StateFree>;

} // namespace

std::shared_ptr<const X11KeyMap> X11KeyMap::read(xkb_context* context, xcb_connection_t* x,
                                                 std::int32_t device) {
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context, x, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap)
        return nullptr;
    return std::shared_ptr<const X11KeyMap>(new X11KeyMap(keymap));
}

X11KeyMap::X11KeyMap(xkb_keymap* keymap) : keymap_(keymap) {
    const xkb_keycode_t low = std::max(xkb_keymap_min_keycode(keymap_), kMinKey);
    const xkb_keycode_t high = std::min(xkb_keymap_max_keycode(keymap_), kMaxKey);
    for (xkb_keycode_t key = low; key <= high; ++key) {
        // What a key sets while down is what pressing it alone does to a fresh state.
        State state(xkb_state_new(keymap_));
        if (!state)
            continue;
        xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
        keyModifiers_[key] = static_cast<std::uint16_t>(
            xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED) & kRealModifiers);
    }
    masks_.shift = kShift;
    masks_.lock = kLock;
    masks_.control = kControl;
    masks_.alt = maskOfKeySym(XKB_KEY_Alt_L);
    if (masks_.alt == 0)
        masks_.alt = maskOfKeySym(XKB_KEY_Meta_L);
    masks_.super = maskOfKeySym(XKB_KEY_Super_L);
    if (masks_.super == 0)
        masks_.super = maskOfKeySym(XKB_KEY_Super_R);
    masks_.numLock = maskOfKeySym(XKB_KEY_Num_Lock);
    masks_.scrollLock = maskOfKeySym(XKB_KEY_Scroll_Lock);
}

X11KeyMap::~X11KeyMap() {
    xkb_keymap_unref(keymap_);
}

std::uint32_t X11KeyMap::groupCount() const {
    return xkb_keymap_num_layouts(keymap_);
}

std::uint16_t X11KeyMap::maskOfKeySym(std::uint32_t sym) const {
    for (std::uint32_t group = 0; group < groupCount(); ++group)
        if (const auto key = keyTyping(sym, group)) {
            // A lock key locks its modifier rather than holding it down.
            State state(xkb_state_new(keymap_));
            if (!state)
                return 0;
            xkb_state_update_key(state.get(), *key, XKB_KEY_DOWN);
            return static_cast<std::uint16_t>(
                xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) & kRealModifiers);
        }
    return 0;
}

std::optional<std::uint8_t> X11KeyMap::keyTyping(std::uint32_t sym, std::uint32_t group) const {
    const xkb_keycode_t low = std::max(xkb_keymap_min_keycode(keymap_), kMinKey);
    const xkb_keycode_t high = std::min(xkb_keymap_max_keycode(keymap_), kMaxKey);
    for (xkb_keycode_t key = low; key <= high; ++key) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, group, 0, &syms);
        if (count == 1 && syms[0] == sym)
            return static_cast<std::uint8_t>(key);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> X11KeyMap::firstLatinGroup() const {
    for (std::uint32_t group = 0; group < groupCount(); ++group) {
        bool latin = true;
        for (xkb_keysym_t sym = XKB_KEY_a; sym <= XKB_KEY_z && latin; ++sym)
            latin = keyTyping(sym, group).has_value();
        if (latin)
            return group;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> X11KeyMap::keysForLetter(char16_t letter, std::uint32_t group) const {
    std::vector<std::uint8_t> keys;
    if (letter < u'a' || letter > u'z')
        return keys;
    const xkb_keysym_t sym = XKB_KEY_a + static_cast<xkb_keysym_t>(letter - u'a');
    if (group < groupCount())
        if (const auto key = keyTyping(sym, group))
            keys.push_back(*key);
    if (const auto latin = firstLatinGroup(); latin && *latin != group)
        if (const auto key = keyTyping(sym, *latin);
            key && std::find(keys.begin(), keys.end(), *key) == keys.end())
            keys.push_back(*key);
    // Key code 0 is X's "any key": a grab of it would catch every key.
    std::erase(keys, std::uint8_t{0});
    return keys;
}

Modifiers X11KeyMap::modifiersOf(std::uint32_t state) const {
    auto held = [state](std::uint16_t mask) { return mask != 0 && (state & mask) == mask; };
    return {.command = held(masks_.control),
            .shift = held(masks_.shift),
            .option = held(masks_.alt),
            .control = held(masks_.super)};
}

std::optional<std::uint16_t> X11KeyMap::maskOf(Modifiers modifiers) const {
    std::uint16_t mask = 0;
    const std::array<std::pair<bool, std::uint16_t>, 4> parts = {
        {{modifiers.command, masks_.control},
         {modifiers.shift, masks_.shift},
         {modifiers.option, masks_.alt},
         {modifiers.control, masks_.super}}};
    for (const auto& [wanted, bits] : parts) {
        if (!wanted)
            continue;
        if (bits == 0)
            return std::nullopt;
        mask |= bits;
    }
    return mask;
}

std::vector<std::uint16_t> X11KeyMap::lockVariants() const {
    const std::uint16_t taken = masks_.shift | masks_.control | masks_.alt | masks_.super;
    std::vector<std::uint16_t> locks;
    for (const std::uint16_t mask : {masks_.lock, masks_.numLock, masks_.scrollLock})
        if (mask != 0 && (mask & taken) == 0 &&
            std::find(locks.begin(), locks.end(), mask) == locks.end())
            locks.push_back(mask);
    std::vector<std::uint16_t> variants;
    for (std::uint32_t subset = 0; subset < (1U << locks.size()); ++subset) {
        std::uint16_t mask = 0;
        for (std::size_t i = 0; i < locks.size(); ++i)
            if (subset & (1U << i))
                mask |= locks[i];
        variants.push_back(mask);
    }
    return variants;
}

std::uint16_t X11KeyMap::modifiersOfKey(std::uint8_t key) const {
    return keyModifiers_[key];
}

std::u16string X11KeyMap::typed(std::uint8_t key, std::uint32_t state, std::uint32_t group) const {
    State s(xkb_state_new(keymap_));
    if (!s)
        return {};
    const std::uint16_t kept = masks_.shift | masks_.lock | masks_.numLock;
    xkb_state_update_mask(s.get(), state & kept & ~masks_.lock, 0, state & kept & masks_.lock, 0, 0,
                          group);
    std::u16string units;
    if (const char32_t c = xkb_state_key_get_utf32(s.get(), key))
        appendUtf16(units, c);
    return units;
}

std::optional<std::u16string> X11KeyMap::plain(std::uint8_t key, std::uint32_t group) const {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, group, 0, &syms);
    std::u16string units;
    for (int i = 0; i < count; ++i)
        if (const char32_t c = xkb_keysym_to_utf32(syms[i]))
            appendUtf16(units, c);
    if (units.empty())
        return std::nullopt;
    return units;
}

} // namespace morvane
