#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>
#include <xcb/xcb.h>
// Waiting for one reply without blocking is an extension-writer call of libxcb.
#include <xcb/xcbext.h>

// What every X11 adapter does with its own connection: open it, find the root, intern atoms, and
// free the replies libxcb hands out.
namespace morvane::xcb {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
// An xcb reply (or error, or event), freed when it goes out of scope.
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

// Connects to `display` ($DISPLAY when empty) and answers the root window of the screen it
// names; 0 when the connection failed or names no screen. `x` is set either way, for the caller
// to disconnect.
inline xcb_window_t connectToRoot(const std::string& display, xcb_connection_t*& x) {
    int screenNumber = 0;
    x = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (xcb_connection_has_error(x))
        return 0;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    return screens.rem == 0 ? 0 : screens.data->root;
}

// Sends one intern request per name at once; the replies are waited for by the caller.
template <std::size_t N>
std::array<xcb_intern_atom_cookie_t, N> internAtoms(xcb_connection_t* x,
                                                    const std::array<const char*, N>& names) {
    std::array<xcb_intern_atom_cookie_t, N> cookies{};
    for (std::size_t i = 0; i < N; ++i)
        cookies[i] =
            xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    return cookies;
}

// The reply to request `sequence` once it came before `deadline`; null on an error, a timeout or
// a broken connection. The caller frees it. A reply that comes too late is thrown away when it
// arrives instead of confusing a later call.
inline void* await(xcb_connection_t* x, unsigned int sequence,
                   std::chrono::steady_clock::time_point deadline) {
    xcb_flush(x);
    while (true) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(x, sequence, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(x))
            return nullptr;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) {
            xcb_discard_reply(x, sequence);
            return nullptr;
        }
        pollfd readable{xcb_get_file_descriptor(x), POLLIN, 0};
        ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
}

template <class T>
Reply<T> awaitReply(xcb_connection_t* x, unsigned int sequence,
                    std::chrono::steady_clock::time_point deadline) {
    return Reply<T>(static_cast<T*>(await(x, sequence, deadline)));
}

// Interns every name at once and waits for the atoms until `deadline`; false when one did not
// come in time.
template <std::size_t N>
bool awaitAtoms(xcb_connection_t* x, const std::array<const char*, N>& names,
                std::array<std::uint32_t, N>& ids, std::chrono::steady_clock::time_point deadline) {
    const auto cookies = internAtoms(x, names);
    for (std::size_t i = 0; i < N; ++i) {
        const auto reply = awaitReply<xcb_intern_atom_reply_t>(x, cookies[i].sequence, deadline);
        if (!reply)
            return false;
        ids[i] = reply->atom;
    }
    return true;
}

// A property's 32-bit values: none when there is no reply (the window is gone, the server did
// not answer); empty when the property is absent or of another kind, since the window is there.
inline std::optional<std::vector<std::uint32_t>> words(const xcb_get_property_reply_t* reply,
                                                       std::uint32_t type) {
    if (!reply)
        return std::nullopt;
    if (reply->format != 32 || (type != XCB_ATOM_ANY && reply->type != type))
        return std::vector<std::uint32_t>{};
    const auto* values = static_cast<const std::uint32_t*>(
        xcb_get_property_value(const_cast<xcb_get_property_reply_t*>(reply)));
    return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

} // namespace morvane::xcb
