#pragma once

#include "platform/SystemInfo.h"

#include <QString>
#include <vector>

namespace morvane {

// The screens as Qt sees them, for LinuxSystemInfo::setFrontEnd. REQUIRES: a QGuiApplication.
// The primary screen counts as the main one; sizes are logical pixels.
std::vector<ScreenInfo> qtScreens();

// The application palette's window colour is closer to black than to white.
// REQUIRES: a QGuiApplication.
bool qtDarkAppearance();

// A laptop's own panel, told by its connector's output name ("eDP-1", "LVDS1", "DSI-1").
bool isBuiltInPanel(const QString& outputName);

} // namespace morvane
