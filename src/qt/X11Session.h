#pragma once

#include <cstdint>
#include <string>

struct xcb_connection_t;

// The few questions the front end asks the X server directly, on Qt's own connection.
namespace morvane::x11 {

// Qt's connection to the X server; null when the program does not run on X11.
xcb_connection_t* connection();
// The screen the display names (1 for ":0.1").
int screenNumber();
// The atom of `name`; 0 when the server does not answer or, with `onlyIfExists`, when no client
// has made it yet.
std::uint32_t atom(xcb_connection_t* connection, const std::string& name, bool onlyIfExists);
// The window that holds the selection; 0 when none does.
std::uint32_t selectionOwner(xcb_connection_t* connection, std::uint32_t selection);

} // namespace morvane::x11
