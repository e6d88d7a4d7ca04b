#include "qt/QtScreens.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <cmath>

namespace morvane {

std::vector<ScreenInfo> qtScreens() {
    std::vector<ScreenInfo> result;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        ScreenInfo info;
        info.main = screen == primary;
        info.builtIn = isBuiltInPanel(screen->name());
        info.maxFramesPerSecond = static_cast<int>(std::lround(screen->refreshRate()));
        // The window system reports no high dynamic range headroom through Qt.
        info.maxPotentialEDR = 1.0;
        info.widthPoints = screen->geometry().width();
        info.heightPoints = screen->geometry().height();
        info.backingScale = screen->devicePixelRatio();
        result.push_back(info);
    }
    return result;
}

bool qtDarkAppearance() {
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

bool isBuiltInPanel(const QString& outputName) {
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (outputName.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

} // namespace morvane
