#include "qt/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace morvane {

void showCentred(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        QRect frame(QPoint(), window.size());
        frame.moveCenter(area.center());
        // A window larger than the screen (a large scale on a small screen) keeps its top left
        // on it, so its title bar can still be taken to move it.
        window.move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
    }
    window.show();
    window.raise();
    window.activateWindow();
}

void showInFront(QWidget& window, bool centre) {
    if (centre) {
        showCentred(window);
        return;
    }
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace morvane
