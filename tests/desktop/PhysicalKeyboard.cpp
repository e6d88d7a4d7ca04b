#include "desktop/PhysicalKeyboard.h"

#include "desktop/clients/EventLog.h"
#include "desktop/clients/XkbKeymap.h"
#include "platform/x11/Xcb.h"

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

namespace morvane::test {

namespace {

// The server's own keyboard under Xvfb; "Virtual core XTEST keyboard" is the connection's.
constexpr std::string_view kDeviceName = "Xvfb keyboard";
// XInput 1 device key events, as offsets from the extension's first event.
constexpr std::uint8_t kDeviceKeyPress = 1;
constexpr std::uint8_t kDeviceKeyRelease = 2;
// More shift levels than any layout gives a key; a key answers no keysym past its own.
constexpr xkb_level_index_t kLevels = 8;

bool isKeypad(xkb_keymap* keymap, xkb_keycode_t key) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
    return count > 0 && syms[0] >= XKB_KEY_KP_Space && syms[0] <= XKB_KEY_KP_9;
}

// The Unicode code points of UTF-8 text; none when it is not UTF-8.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80       ? 1
                                   : lead >> 5 == 6  ? 2
                                   : lead >> 4 == 14 ? 3
                                   : lead >> 3 == 30 ? 4
                                                     : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        char32_t point = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next >> 6 != 2)
                return std::nullopt;
            point = (point << 6) | (next & 0x3f);
        }
        out.push_back(point);
        i += length;
    }
    return out;
}

} // namespace

std::int64_t monotonicNs() {
    return clients::monotonicNs();
}

std::string randomText(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> printable(0x20, 0x7e);
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text.push_back(static_cast<char>(printable(random)));
    return text;
}

PhysicalKeyboard::PhysicalKeyboard() : keymap_(std::make_unique<clients::XkbKeymap>()) {}

PhysicalKeyboard::~PhysicalKeyboard() {
    // A test that failed half-way leaves no key down behind it.
    for (const KeyCode key : std::vector<KeyCode>(down_))
        releaseCode(key);
    keymap_.reset();
    if (x_)
        xcb_disconnect(x_);
}

std::unique_ptr<PhysicalKeyboard> PhysicalKeyboard::open(const std::string& display,
                                                         std::string* failure) {
    std::unique_ptr<PhysicalKeyboard> keyboard(new PhysicalKeyboard());
    if (auto problem = keyboard->connect(display)) {
        if (failure)
            *failure = *problem;
        return nullptr;
    }
    return keyboard;
}

std::optional<std::string> PhysicalKeyboard::connect(const std::string& display) {
    root_ = xcb::connectToRoot(display, x_);
    if (root_ == 0)
        return "cannot connect to " + display;
    const xcb::Reply<xcb_test_get_version_reply_t> xtest{
        xcb_test_get_version_reply(x_, xcb_test_get_version(x_, 2, 2), nullptr)};
    if (!xtest)
        return std::string("the display has no XTEST");
    const xcb::Reply<xcb_input_xi_query_version_reply_t> xi{
        xcb_input_xi_query_version_reply(x_, xcb_input_xi_query_version(x_, 2, 2), nullptr)};
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(x_, &xcb_input_id);
    if (!xi || xi->major_version < 2 || !input || !input->present)
        return std::string("the display has no XInput 2");
    deviceEventBase_ = input->first_event;
    const xcb::Reply<xcb_input_xi_query_device_reply_t> devices{xcb_input_xi_query_device_reply(
        x_, xcb_input_xi_query_device(x_, XCB_INPUT_DEVICE_ALL), nullptr)};
    std::string names;
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); devices && it.rem;
         xcb_input_xi_device_info_next(&it)) {
        const std::string_view name(xcb_input_xi_device_info_name(it.data), it.data->name_len);
        if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && name == kDeviceName)
            device_ = it.data->deviceid;
        names += (names.empty() ? "" : ", ") + std::string(name);
    }
    if (device_ < 0)
        return "no keyboard named \"" + std::string(kDeviceName) + "\" among " + names;
    if (!keymap_->open(x_))
        return std::string("the display has no XKB keymap");
    return std::nullopt;
}

bool PhysicalKeyboard::sync() {
    const xcb::Reply<xcb_get_input_focus_reply_t> reply{
        xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr)};
    return reply != nullptr;
}

// A round trip first: the keymap events of a setxkbmap that ended before this call have then
// arrived.
void PhysicalKeyboard::refreshKeymap() {
    sync();
    while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(x_)})
        keymap_->consume(event.get());
}

std::optional<KeyCode> PhysicalKeyboard::keyCodeOf(KeySym sym) {
    refreshKeymap();
    xkb_keymap* keymap = keymap_->keymap();
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    std::vector<xkb_layout_index_t> order = {std::min(keymap_->currentGroup(), layouts - 1)};
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout)
        if (layout != order[0])
            order.push_back(layout);
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (const xkb_layout_index_t layout : order)
        for (xkb_level_index_t level = 0; level < kLevels; ++level)
            for (xkb_keycode_t key = first; key <= last; ++key) {
                const xkb_keysym_t* syms = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
                if (std::find(syms, syms + std::max(count, 0), sym) != syms + std::max(count, 0))
                    return static_cast<KeyCode>(key);
            }
    return std::nullopt;
}

// Every character the current group types with Shift and AltGr at most, the fewest modifiers
// first, then the lowest key; the keypad is left out so that digits come from the main block.
const std::map<char32_t, Keystroke>& PhysicalKeyboard::strokes() {
    refreshKeymap();
    const std::uint32_t group = keymap_->currentGroup();
    if (group == strokesGroup_ && keymap_->generation() == strokesGeneration_)
        return strokes_;
    strokes_.clear();
    strokesGroup_ = group;
    strokesGeneration_ = keymap_->generation();
    xkb_keymap* keymap = keymap_->keymap();
    // The modifiers a modifier key sets, learnt by pressing it on a state of our own.
    const auto modifierKey = [&](KeySym sym) -> std::pair<std::optional<KeyCode>, xkb_mod_mask_t> {
        const auto key = keyCodeOf(sym);
        if (!key)
            return {std::nullopt, 0};
        xkb_state* state = xkb_state_new(keymap);
        xkb_state_update_key(state, *key, XKB_KEY_DOWN);
        const xkb_mod_mask_t mods = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
        xkb_state_unref(state);
        return {key, mods};
    };
    const auto shift = modifierKey(XKB_KEY_Shift_L);
    const auto levelThree = modifierKey(XKB_KEY_ISO_Level3_Shift);
    struct Combination {
        std::vector<KeyCode> keys;
        xkb_mod_mask_t mods = 0;
    };
    std::vector<Combination> combinations = {{}};
    if (shift.first)
        combinations.push_back({{*shift.first}, shift.second});
    if (levelThree.first)
        combinations.push_back({{*levelThree.first}, levelThree.second});
    if (shift.first && levelThree.first)
        combinations.push_back(
            {{*shift.first, *levelThree.first}, shift.second | levelThree.second});
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
    for (const Combination& combination : combinations) {
        xkb_state* state = xkb_state_new(keymap);
        xkb_state_update_mask(state, combination.mods, 0, 0, 0, 0, group);
        for (xkb_keycode_t key = first; key <= last; ++key) {
            const char32_t character = xkb_state_key_get_utf32(state, key);
            if (character != 0 && !isKeypad(keymap, key))
                strokes_.emplace(character, Keystroke{static_cast<KeyCode>(key), combination.keys});
        }
        xkb_state_unref(state);
    }
    return strokes_;
}

std::optional<Keystroke> PhysicalKeyboard::keystrokeFor(char32_t character) {
    const auto& table = strokes();
    const auto found = table.find(character);
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

bool PhysicalKeyboard::send(KeyCode key, bool press) {
    if (key == 0 || xcb_connection_has_error(x_))
        return false;
    const auto type =
        static_cast<std::uint8_t>(deviceEventBase_ + (press ? kDeviceKeyPress : kDeviceKeyRelease));
    xcb_test_fake_input(x_, type, key, XCB_CURRENT_TIME, root_, 0, 0,
                        static_cast<std::uint8_t>(device_));
    const std::int64_t stamp = monotonicNs();
    if (xcb_flush(x_) <= 0)
        return false;
    sent_.push_back({.keyCode = key, .press = press, .sentNs = stamp});
    return true;
}

bool PhysicalKeyboard::pressCode(KeyCode key) {
    if (!send(key, true))
        return false;
    if (std::find(down_.begin(), down_.end(), key) == down_.end())
        down_.push_back(key);
    return true;
}

bool PhysicalKeyboard::releaseCode(KeyCode key) {
    std::erase(down_, key);
    return send(key, false);
}

bool PhysicalKeyboard::tapCode(KeyCode key) {
    return pressCode(key) && releaseCode(key);
}

bool PhysicalKeyboard::press(KeySym sym) {
    const auto key = keyCodeOf(sym);
    if (!key)
        return false;
    pressedBySym_[sym] = *key;
    return pressCode(*key);
}

bool PhysicalKeyboard::release(KeySym sym) {
    std::optional<KeyCode> key;
    if (const auto pressed = pressedBySym_.find(sym); pressed != pressedBySym_.end()) {
        key = pressed->second;
        pressedBySym_.erase(pressed);
    } else {
        key = keyCodeOf(sym);
    }
    return key && releaseCode(*key);
}

bool PhysicalKeyboard::tap(KeySym sym) {
    return press(sym) && release(sym);
}

bool PhysicalKeyboard::chord(const std::vector<KeySym>& modifiers, KeySym key,
                             std::chrono::milliseconds hold) {
    bool ok = true;
    for (const KeySym modifier : modifiers)
        ok = press(modifier) && ok;
    ok = ok && press(key);
    std::this_thread::sleep_for(hold);
    ok = release(key) && ok;
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
        ok = release(*modifier) && ok;
    return ok;
}

bool PhysicalKeyboard::type(std::string_view text, std::chrono::microseconds gap) {
    const auto characters = decode(text);
    if (!characters)
        return false;
    std::vector<Keystroke> strokes;
    for (const char32_t character : *characters) {
        auto stroke = keystrokeFor(character);
        if (!stroke)
            return false;
        strokes.push_back(std::move(*stroke));
    }
    const auto pause = [&] { std::this_thread::sleep_for(gap); };
    for (const Keystroke& stroke : strokes) {
        for (const KeyCode modifier : stroke.modifiers)
            if (!pressCode(modifier))
                return false;
        if (!stroke.modifiers.empty())
            pause();
        if (!pressCode(stroke.keyCode))
            return false;
        pause();
        if (!releaseCode(stroke.keyCode))
            return false;
        pause();
        for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend();
             ++modifier)
            if (!releaseCode(*modifier))
                return false;
        if (!stroke.modifiers.empty())
            pause();
    }
    return true;
}

} // namespace morvane::test
