#include "qt/AppEvents.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>
#include <QtGui/qevent.h>

namespace morvane {

AppEvents::AppEvents(std::function<void()> windowClosed, std::function<void()> becameActive)
    : windowClosed_(std::move(windowClosed)), becameActive_(std::move(becameActive)) {
    qApp->installEventFilter(this);
}

AppEvents::~AppEvents() {
    qApp->removeEventFilter(this);
}

bool AppEvents::isProgramWindow(const QWidget* widget) {
    if (!widget || !widget->isWindow() || qobject_cast<const QMenu*>(widget))
        return false;
    // Tool panels (the HUD), popups, tooltips and splash screens come and go on their own.
    const Qt::WindowType type = widget->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

bool AppEvents::eventFilter(QObject* watched, QEvent* event) {
    // The toolkit sends this only when the state changes: one report per return to the program.
    if (event->type() == QEvent::ApplicationStateChange && watched == qApp) {
        const auto state = static_cast<QApplicationStateChangeEvent*>(event)->applicationState();
        if (state == Qt::ApplicationActive && becameActive_)
            becameActive_();
        return QObject::eventFilter(watched, event);
    }
    // Hide, not Close: a window that is closed, hidden by its own close box or by a shortcut
    // all end here, and a refused close (which stays on screen) does not. A spontaneous hide is
    // the window manager's (minimising), which leaves the window open.
    if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType() &&
        isProgramWindow(static_cast<QWidget*>(watched)) && windowClosed_)
        windowClosed_();
    return QObject::eventFilter(watched, event);
}

} // namespace morvane
