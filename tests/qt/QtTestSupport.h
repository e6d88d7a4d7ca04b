#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWidget>
#include <functional>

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

// Runs the Qt event loop until the condition holds or the real-time bound passes.
inline bool pumpUntil(const std::function<bool()>& done, int boundMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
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

} // namespace morvane::test
