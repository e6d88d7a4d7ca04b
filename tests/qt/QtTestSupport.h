#pragma once

#include "support/Wait.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QRect>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvane::test {

// The one application object of a Qt test binary, made on first use. Test discovery runs the
// binary without the test environment, so the offscreen platform is chosen here when none is.
template <class App> App& qtTestApp() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "morvane-qt-test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new App(argc, argv);
    return *instance;
}

// The same at twice the scale, where a layout that is only right by accident cuts texts off;
// for a binary whose every test runs so.
inline QApplication& qtTestAppAtDoubleScale() {
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    return qtTestApp<QApplication>();
}

// The widget's frame in its window's coordinates.
inline QRect inWindow(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// Puts the application's style and palette back when the scope ends, for a test that switches
// between the light and the dark look.
struct KeptLook {
    KeptLook() : style(QApplication::style()->name()), palette(QApplication::palette()) {}
    ~KeptLook() {
        QApplication::setStyle(QStyleFactory::create(style));
        QApplication::setPalette(palette);
    }
    KeptLook(const KeptLook&) = delete;
    KeptLook& operator=(const KeptLook&) = delete;

    QString style;
    QPalette palette;
};

// Runs the Qt event loop before every look of a wait.
inline Poll qtEvents() {
    return {.each = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }};
}

// Runs the Qt event loop for a while, so that work which must not happen has had its chance.
inline void runEventsFor(std::chrono::milliseconds time) {
    Poll poll = qtEvents();
    poll.bound = time;
    static_cast<void>(waitUntil(
        "the time is up", [] { return false; }, poll));
}

// A left click in the middle of the widget, through the event system as a mouse would.
inline void click(QWidget* widget) {
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
inline double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace morvane::test
