#pragma once

#include "ui/Menu.h"

#include <QObject>
#include <vector>

class QAction;
class QWidget;

namespace morvane {

// The application menu and Edit where the desktop has no global menu bar: every item with a key
// equivalent becomes a shortcut of each of the program's windows, live while that window is
// active. Close Window closes it and the editing commands go to the focused control; the
// program's own commands go to `chosen`. Main thread.
class MainMenuShortcuts : public QObject, public MainMenuView {
public:
    MainMenuShortcuts();
    ~MainMenuShortcuts() override;
    MainMenuShortcuts(const MainMenuShortcuts&) = delete;
    MainMenuShortcuts& operator=(const MainMenuShortcuts&) = delete;

    void install(const std::vector<MenuItem>& menus) override;

    // Inspection: the shortcuts, in menu order.
    const std::vector<QAction*>& actions() const { return actions_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add(const MenuItem& item);
    void perform(const MenuItem& item);
    void attach(QWidget& window);

    std::vector<QAction*> actions_;
};

} // namespace morvane
