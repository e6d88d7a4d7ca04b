#pragma once

#include <QObject>
#include <functional>

class QWidget;

namespace morvane {

// What the lifecycle hears of the toolkit: one of the program's windows went away (closed,
// hidden or minimised away), and the program became the active application. Floating panels,
// menus and tooltips are not windows in this sense. Main thread; install after the application
// object and remove before the listeners go.
class AppEvents : public QObject {
public:
    AppEvents(std::function<void()> windowClosed, std::function<void()> becameActive);
    ~AppEvents() override;
    AppEvents(const AppEvents&) = delete;
    AppEvents& operator=(const AppEvents&) = delete;

    // A top-level window the user sees as one of the program's windows.
    static bool isProgramWindow(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> windowClosed_;
    std::function<void()> becameActive_;
};

} // namespace morvane
