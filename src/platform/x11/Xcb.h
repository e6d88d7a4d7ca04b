#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/xcb.h>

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

} // namespace morvane::xcb
