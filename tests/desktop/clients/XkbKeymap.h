#pragma once

#include <cstdint>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>
// The XKB protocol header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace morvane::test::clients {

// The core keyboard's keymap on a connection, renewed when the server says the keyboard or its
// map changed (setxkbmap), for the test clients and the test's own keyboard alike.
class XkbKeymap {
public:
    XkbKeymap() = default;
    ~XkbKeymap() {
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
    }
    XkbKeymap(const XkbKeymap&) = delete;
    XkbKeymap& operator=(const XkbKeymap&) = delete;

    // Sets XKB up on `x` and reads the keymap; false when the display has no XKB keyboard.
    bool open(xcb_connection_t* x) {
        x_ = x;
        if (!xkb_x11_setup_xkb_extension(
                x_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent_, nullptr))
            return false;
        device_ = xkb_x11_get_core_keyboard_device_id(x_);
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (device_ < 0 || !context_)
            return false;
        // Selected before the keymap is read, so that no change falls between the two.
        const std::uint16_t events =
            XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                       XCB_XKB_MAP_PART_MODIFIER_MAP |
                                       XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS;
        xcb_xkb_select_events_details_t details{};
        details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
        details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
        auto* error = xcb_request_check(
            x_, xcb_xkb_select_events_aux_checked(x_, static_cast<xcb_xkb_device_spec_t>(device_),
                                                  events, 0, 0, mapParts, mapParts, &details));
        std::free(error);
        return !error && reload();
    }

    // Whether the event announced a new keymap; the keymap is then read again.
    bool consume(const xcb_generic_event_t* event) {
        if ((event->response_type & 0x7f) != firstEvent_)
            return false;
        const auto type = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event)->xkbType;
        if (type != XCB_XKB_NEW_KEYBOARD_NOTIFY && type != XCB_XKB_MAP_NOTIFY)
            return false;
        reload();
        return true;
    }

    // The group the server has locked in, the layout that types.
    std::uint32_t currentGroup() const {
        auto* reply = xcb_xkb_get_state_reply(
            x_, xcb_xkb_get_state(x_, static_cast<xcb_xkb_device_spec_t>(device_)), nullptr);
        const std::uint32_t group = reply ? reply->group : 0;
        std::free(reply);
        return group;
    }

    xkb_keymap* keymap() const { return keymap_; }
    // Counts the keymaps read, so a table built from one can tell that it is out of date.
    std::uint64_t generation() const { return generation_; }

private:
    bool reload() {
        xkb_keymap* fresh =
            xkb_x11_keymap_new_from_device(context_, x_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!fresh)
            return false; // the last keymap stays; the next event renews it
        xkb_keymap_unref(keymap_);
        keymap_ = fresh;
        ++generation_;
        return true;
    }

    xcb_connection_t* x_ = nullptr;
    std::int32_t device_ = -1;
    std::uint8_t firstEvent_ = 0;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::uint64_t generation_ = 0;
};

} // namespace morvane::test::clients
