// A Qt Widgets application for the desktop tests: a main window whose File menu has Quit on the
// platform's quit shortcut (Ctrl+Q) and Close Window on Ctrl+W. It logs the keys it is given
// (as the toolkit saw them, before any widget), its activation changes, and what ends it.
//
// Usage: qtclient [--title TEXT] --log FILE

#include "EventLog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QWindow>
#include <string>
#include <unistd.h>

namespace {

using namespace morvane::test::clients;

class KeyLog : public QObject {
public:
    explicit KeyLog(const EventLog& log) : log_(log) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key event passes the window first and the focus widget after: log it once.
        const auto type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched->isWindowType()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            log_.line(type == QEvent::KeyPress ? "KeyPress" : "KeyRelease",
                      "keycode=" + std::to_string(key->nativeScanCode()) +
                          " keysym=" + hex(key->nativeVirtualKey()) + " key=" + hex(key->key()) +
                          " modifiers=" + hex(key->modifiers().toInt()) +
                          " repeat=" + (key->isAutoRepeat() ? "1" : "0") +
                          " text=" + escaped(key->text().toStdString()));
        }
        return false;
    }

private:
    const EventLog& log_;
};

class MainWindow : public QMainWindow {
public:
    explicit MainWindow(const EventLog& log) : log_(log) {
        setCentralWidget(new QPlainTextEdit(this));
        QMenu* file = menuBar()->addMenu("&File");
        QAction* close = file->addAction("&Close Window");
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        connect(close, &QAction::triggered, this, [this] {
            log_.line("close-window");
            closing_ = "close-window";
            this->close();
        });
        QAction* quit = file->addAction("&Quit");
        quit->setShortcut(QKeySequence::Quit);
        connect(quit, &QAction::triggered, this, [this] {
            log_.line("quit", "reason=ctrl-q");
            QApplication::exit(0);
        });
        resize(360, 240);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
            const bool active = event->type() == QEvent::WindowActivate;
            log_.line(active ? "FocusIn" : "FocusOut", "window=" + hex(winId()));
            if (active && !ready_) {
                ready_ = true;
                log_.line("ready", "window=" + hex(winId()) + " pid=" + std::to_string(::getpid()));
            }
        }
        return QMainWindow::event(event);
    }

    // The window manager's WM_DELETE_WINDOW arrives as a close request.
    void closeEvent(QCloseEvent* event) override {
        if (closing_.empty())
            log_.line("quit", "reason=delete-window");
        event->accept();
    }

private:
    const EventLog& log_;
    bool ready_ = false;
    std::string closing_;
};

} // namespace

int main(int argc, char** argv) {
    const EventLog log(argc, argv);
    if (!log.ok())
        return 2;
    QString title = "Morvane Qt client";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--title")
            title = argv[i + 1];
    QApplication app(argc, argv);
    QApplication::setApplicationName("morvane-qtclient");
    KeyLog keys(log);
    app.installEventFilter(&keys);
    MainWindow window(log);
    window.setWindowTitle(title);
    window.show();
    return QApplication::exec();
}
