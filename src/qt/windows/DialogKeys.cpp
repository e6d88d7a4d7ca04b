#include "qt/windows/DialogKeys.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace morvane {

namespace {

// Watches the key presses that travel up to the window unhandled by the focused control.
class DialogKeys : public QObject {
public:
    DialogKeys(QWidget& window, DialogKeyOptions options)
        : QObject(&window), window_(window), returnPressesDefault_(options.returnPressesDefault),
          escapePresses_(options.escapePresses) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // A held key would press the button again and again.
        if (key->isAutoRepeat())
            return QObject::eventFilter(watched, event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (mods != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        if (key->key() == Qt::Key_Escape) {
            if (escapePresses_)
                press(escapePresses_);
            else
                window_.close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (QPushButton* button = returnButton())
                press(button);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton* returnButton() const {
        if (!returnPressesDefault_) {
            auto* focused = qobject_cast<QPushButton*>(window_.focusWidget());
            if (focused && focused->isVisible() && focused->isEnabled())
                return focused;
        }
        for (QPushButton* button : window_.findChildren<QPushButton*>())
            if (button->isDefault() && button->isVisible() && button->isEnabled() &&
                button->window() == &window_)
                return button;
        return nullptr;
    }

    static void press(QPushButton* button) {
        if (button->isVisible() && button->isEnabled())
            button->click();
    }

    QWidget& window_;
    bool returnPressesDefault_;
    QPointer<QPushButton> escapePresses_;
};

} // namespace

void useDialogKeys(QWidget& window, DialogKeyOptions options) {
    new DialogKeys(window, options);
}

} // namespace morvane
