#include "qt/Display.h"

#include <cstdlib>
#include <xcb/xcb.h>

namespace morvane {

bool displayReachable() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

} // namespace morvane
