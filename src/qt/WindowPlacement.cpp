#include "qt/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace morvane {

void showCentred(QWidget& window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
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
