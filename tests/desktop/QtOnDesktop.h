#pragma once

#include "desktop/DesktopSession.h"

#include <QApplication>
#include <memory>

namespace morvane::test {

// This test's own application object on the session's display, with the environment the
// programs the session starts get: no desktop named and no desktop services on a bus.
inline std::unique_ptr<QApplication> qtApplicationOn(DesktopSession& session) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", session.display().c_str());
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            ("unix:path=" + (session.folder() / "no-session-bus").string()).c_str());
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    static int argc = 1;
    static char name[] = "morvane-desktop-test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace morvane::test
