#pragma once

#include "ui/Menu.h"

#include <QKeySequence>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QAction;
class QLabel;
class QMenu;

namespace morvane {

// The status menu's header: the program's icon, its name and the status line, 260 × 52.
class MenuHeader : public QWidget {
public:
    static constexpr int kWidth = 260;
    static constexpr int kHeight = 52;
    static constexpr int kIconSize = 32;

    explicit MenuHeader(QWidget* parent = nullptr);

    // The whole status line; it shows shortened at the tail when it does not fit.
    void setStatus(const QString& status);
    const QString& status() const { return status_; }

    QLabel* iconView() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* statusLabel() const { return statusLabel_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* icon_;
    QLabel* title_;
    QLabel* statusLabel_;
    QString status_;
};

// The key sequence of an item's key equivalent, with command as Ctrl, option as Alt and control
// as Meta; empty when the item has none.
QKeySequence keySequence(const MenuItem& item);

// An item's title as the menu shows it: a leading symbol that no installed font draws (an emoji
// on a system without an emoji font) is left out with its space, rather than shown as a box.
QString menuTitle(const std::string& title);

// Replaces the actions of `menu` with `items`, in order. The header item is shown by `header`,
// which the caller owns and keeps; submenus are made anew. Choosing an item calls `chosen` with a
// copy of it once the menu has closed.
void fillMenu(QMenu& menu, const std::vector<MenuItem>& items, QAction* header,
              const std::function<void(const MenuItem&)>& chosen);

} // namespace morvane
