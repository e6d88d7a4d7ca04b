#include "qt/tray/MainMenuShortcuts.h"

#include "qt/tray/TrayMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace morvane {

namespace {

// The windows that carry the shortcuts: the program's own windows and dialogs, not its menus,
// tooltips or floating panels, and not a modal alert, which only answers its buttons.
bool carries(const QWidget& widget) {
    if (!widget.isWindow() || widget.isModal())
        return false;
    const Qt::WindowType type = widget.windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

} // namespace

MainMenuShortcuts::MainMenuShortcuts() {
    qApp->installEventFilter(this);
}

MainMenuShortcuts::~MainMenuShortcuts() {
    for (QAction* action : actions_)
        delete action;
}

void MainMenuShortcuts::install(const std::vector<MenuItem>& menus) {
    for (QAction* action : actions_)
        delete action;
    actions_.clear();
    for (const MenuItem& menu : menus)
        add(menu);
    for (QWidget* window : QApplication::topLevelWidgets())
        attach(*window);
}

// A window takes the shortcuts as it is shown, so windows made later have them too.
bool MainMenuShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType())
        attach(*static_cast<QWidget*>(watched));
    return false;
}

void MainMenuShortcuts::attach(QWidget& window) {
    if (!carries(window))
        return;
    const QList<QAction*> present = window.actions();
    for (QAction* action : actions_)
        if (!present.contains(action))
            window.addAction(action);
}

void MainMenuShortcuts::add(const MenuItem& item) {
    for (const MenuItem& inner : item.submenu)
        add(inner);
    const QKeySequence keys = keySequence(item);
    if (item.kind != MenuItem::Kind::item || keys.isEmpty() || !item.enabled)
        return;
    auto* action = new QAction(QString::fromStdString(item.title), this);
    action->setShortcut(keys);
    // Per window, not application-wide: the tray menu, while open, answers its own keys.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, this, [this, item] { perform(item); });
    actions_.push_back(action);
}

void MainMenuShortcuts::perform(const MenuItem& item) {
    const char* edit = nullptr;
    switch (item.command) {
    case MenuCommand::closeWindow:
        if (QWidget* window = QApplication::activeWindow())
            window->close();
        return;
    case MenuCommand::cut:
        edit = "cut";
        break;
    case MenuCommand::copy:
        edit = "copy";
        break;
    case MenuCommand::paste:
        edit = "paste";
        break;
    case MenuCommand::selectAll:
        edit = "selectAll";
        break;
    default:
        if (chosen)
            chosen(item);
        return;
    }
    // Text controls take their own editing keys before any shortcut sees them; this reaches the
    // focused controls that offer the command without taking the key.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->metaObject()->indexOfMethod(QByteArray(edit) + "()") >= 0)
        QMetaObject::invokeMethod(focus, edit);
}

} // namespace morvane
