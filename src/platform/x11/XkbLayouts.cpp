#include "platform/x11/XkbLayouts.h"

#include "platform/x11/X11KeyText.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace morvane {

namespace {

constexpr int kLetters = 26;

// How long a reload waits to learn that the server answers, and how long a server that did not
// is left alone before it is asked again.
constexpr auto kAnswerBound = std::chrono::milliseconds(250);
constexpr auto kAskAgainAfter = std::chrono::seconds(1);

// The keys of a US keyboard under the evdev key codes every current X server uses.
constexpr std::array<std::int64_t, kLetters> kUsEvdevLetterKeys = {
    38, 56, 54, 40, 26, 41, 42, 43, 31, 44, 45, 46, 58, // a to m
    57, 32, 33, 24, 27, 39, 28, 30, 55, 25, 53, 29, 52, // n to z
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

// One group of a keymap, read out whole so that it can be used after the keymap is gone and on
// any thread without the lock.
struct XkbLayouts::Group final : KeyLayout {
    std::string name;
    std::array<std::optional<std::u16string>, kMaxKeyCode + 1> typed;
    // The lowest key that types each letter, 0 where none does.
    std::array<std::int64_t, kLetters> letterKeys{};
    bool latin = false;

    Group(xkb_keymap* keymap, xkb_layout_index_t index) {
        if (const char* n = xkb_keymap_layout_get_name(keymap, index))
            name = n;
        const xkb_keycode_t low =
            std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), kMinKeyCode);
        const xkb_keycode_t high =
            std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), kMaxKeyCode);
        for (xkb_keycode_t key = low; key <= high; ++key) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, index, 0, &syms);
            std::u16string units;
            for (int i = 0; i < count; ++i) {
                if (syms[i] >= XKB_KEY_a && syms[i] <= XKB_KEY_z && count == 1 &&
                    letterKeys[syms[i] - XKB_KEY_a] == 0)
                    letterKeys[syms[i] - XKB_KEY_a] = key;
                if (const char32_t c = xkb_keysym_to_utf32(syms[i]))
                    appendUtf16(units, c);
            }
            // A key with no symbol or only dead or function keys types nothing to translate.
            if (!units.empty())
                typed[key] = std::move(units);
        }
        latin = std::all_of(letterKeys.begin(), letterKeys.end(), [](auto k) { return k != 0; });
    }

    std::optional<std::u16string> translate(std::uint16_t keyCode) const override {
        if (keyCode > kMaxKeyCode)
            return std::nullopt;
        return typed[keyCode];
    }
};

std::unique_ptr<XkbLayouts> XkbLayouts::open(const std::string& display) {
    std::unique_ptr<XkbLayouts> layouts(new XkbLayouts());
    if (!layouts->connect(display))
        return nullptr;
    return layouts;
}

XkbLayouts::~XkbLayouts() {
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
    if (x_)
        xcb_disconnect(x_);
}

bool XkbLayouts::connect(const std::string& display) {
    root_ = xcb::connectToRoot(display, x_);
    if (root_ == 0)
        return false;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    if (!xkb_x11_setup_xkb_extension(
            x_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &xkbEvent_, nullptr))
        return false;
    device_ = xkb_x11_get_core_keyboard_device_id(x_);
    if (device_ < 0)
        return false;
    const std::array<const char*, 1> rulesNames = {"_XKB_RULES_NAMES"};
    if (xcb::Reply<xcb_intern_atom_reply_t> reply{
            xcb_intern_atom_reply(x_, xcb::internAtoms(x_, rulesNames)[0], nullptr)})
        rulesNamesAtom_ = reply->atom;
    context_ = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    // Events are selected before the keymap is read, so that no change falls between the two.
    if (!context_ || !selectEvents() || !reloadKeymap())
        return false;
    reloadLayoutNames();
    return true;
}

bool XkbLayouts::selectEvents() {
    const std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                 XCB_XKB_EVENT_TYPE_MAP_NOTIFY | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const std::uint16_t mapParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    const std::uint16_t newKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    // Only the group decides which layout is current; modifier changes are not wanted.
    const std::uint16_t stateParts = XCB_XKB_STATE_PART_GROUP_STATE |
                                     XCB_XKB_STATE_PART_GROUP_BASE |
                                     XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = newKeyboard;
    details.newKeyboardDetails = newKeyboard;
    details.affectState = stateParts;
    details.stateDetails = stateParts;
    const auto cookie =
        xcb_xkb_select_events_aux_checked(x_, static_cast<xcb_xkb_device_spec_t>(device_), events,
                                          0, 0, mapParts, mapParts, &details);
    if (auto* error = xcb_request_check(x_, cookie)) {
        std::free(error);
        return false;
    }
    // The rules names say how each layout was asked for; they change on the root window.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x_, root_, XCB_CW_EVENT_MASK, &mask);
    return true;
}

bool XkbLayouts::reloadKeymap() const {
    xkb_keymap* keymap =
        xkb_x11_keymap_new_from_device(context_, x_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state = keymap ? xkb_x11_state_new_from_device(keymap, x_, device_) : nullptr;
    if (!state) {
        // A keymap that cannot be read now keeps the last one: a later event renews it.
        xkb_keymap_unref(keymap);
        return false;
    }
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
    groups_.clear();
    for (xkb_layout_index_t i = 0; i < xkb_keymap_num_layouts(keymap_); ++i)
        groups_.push_back(std::make_shared<const Group>(keymap_, i));
    return true;
}

void XkbLayouts::reloadLayoutNames() const {
    if (rulesNamesAtom_ == 0)
        return;
    const auto reply = xcb::awaitReply<xcb_get_property_reply_t>(
        x_, xcb_get_property(x_, 0, root_, rulesNamesAtom_, XCB_ATOM_STRING, 0, 1024).sequence,
        std::chrono::steady_clock::now() + kAnswerBound);
    if (!reply)
        return;
    // Rules, model, layouts, variants and options, each ended by a NUL.
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const auto fields = split(
        std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))),
        '\0');
    layoutNames_.clear();
    if (fields.size() < 3 || fields[2].empty())
        return;
    const auto layouts = split(fields[2], ',');
    const auto variants = fields.size() > 3 ? split(fields[3], ',') : std::vector<std::string>{};
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        std::string name = layouts[i];
        if (i < variants.size() && !variants[i].empty())
            name += "(" + variants[i] + ")";
        layoutNames_.push_back(std::move(name));
    }
}

void XkbLayouts::applyPendingEvents() const {
    bool renewKeymap = false;
    bool renewNames = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x_)) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == xkbEvent_) {
            // Every XKB event carries its kind in the second byte and the device in the ninth.
            const auto* any = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
            if (any->deviceID == device_) {
                switch (any->xkbType) {
                case XCB_XKB_NEW_KEYBOARD_NOTIFY:
                case XCB_XKB_MAP_NOTIFY:
                    renewKeymap = true;
                    break;
                case XCB_XKB_STATE_NOTIFY:
                    xkb_state_update_mask(state_, any->baseMods, any->latchedMods, any->lockedMods,
                                          static_cast<xkb_layout_index_t>(any->baseGroup),
                                          static_cast<xkb_layout_index_t>(any->latchedGroup),
                                          any->lockedGroup);
                    break;
                default:
                    break;
                }
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            renewNames = renewNames || change->atom == rulesNamesAtom_;
        }
        std::free(event);
    }
    keymapStale_ = keymapStale_ || renewKeymap;
    namesStale_ = namesStale_ || renewNames;
    if (!keymapStale_ && !namesStale_)
        return;
    // Reading the keymap waits for the server without a bound of ours; a server another client
    // holds would keep every caller, the program's end among them, waiting until the grab ends.
    const auto now = std::chrono::steady_clock::now();
    if (now < askAgainAt_)
        return;
    if (!serverAnswers()) {
        askAgainAt_ = now + kAskAgainAfter;
        return;
    }
    // A burst of keymap events (one layout change sends several) is read once, after the last.
    if (keymapStale_)
        reloadKeymap();
    if (namesStale_)
        reloadLayoutNames();
    keymapStale_ = namesStale_ = false;
}

bool XkbLayouts::serverAnswers() const {
    return xcb::awaitReply<xcb_get_input_focus_reply_t>(x_, xcb_get_input_focus(x_).sequence,
                                                        std::chrono::steady_clock::now() +
                                                            kAnswerBound) != nullptr;
}

std::uint32_t XkbLayouts::currentGroup() const {
    return xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
}

std::optional<std::uint32_t> XkbLayouts::firstLatinGroup() const {
    for (std::uint32_t i = 0; i < groups_.size(); ++i)
        if (groups_[i]->latin)
            return i;
    return std::nullopt;
}

std::shared_ptr<const KeyLayout> XkbLayouts::current() const {
    std::lock_guard guard(lock_);
    applyPendingEvents();
    const auto group = currentGroup();
    if (group >= groups_.size())
        return nullptr;
    return groups_[group];
}

std::shared_ptr<const KeyLayout> XkbLayouts::currentASCIICapable() const {
    std::lock_guard guard(lock_);
    applyPendingEvents();
    const auto group = currentGroup();
    if (group < groups_.size() && groups_[group]->latin)
        return groups_[group];
    if (const auto latin = firstLatinGroup())
        return groups_[*latin];
    return nullptr;
}

std::string XkbLayouts::currentInputSourceID() const {
    std::lock_guard guard(lock_);
    applyPendingEvents();
    const auto group = currentGroup();
    // The names only describe this keymap when they list as many layouts as it has groups.
    if (group < layoutNames_.size() && layoutNames_.size() == groups_.size())
        return layoutNames_[group];
    return group < groups_.size() ? groups_[group]->name : std::string();
}

std::optional<std::int64_t> XkbLayouts::standardKeyCode(char16_t letter) const {
    if (letter < u'a' || letter > u'z')
        return std::nullopt;
    const auto index = static_cast<std::size_t>(letter - u'a');
    std::lock_guard guard(lock_);
    applyPendingEvents();
    if (const auto latin = firstLatinGroup())
        return groups_[*latin]->letterKeys[index];
    return kUsEvdevLetterKeys[index];
}

} // namespace morvane
