#pragma once

#include "ui/StatusMenu.h"

#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QWidgetAction;

namespace morvane {

class MenuHeader;
class TrayHostWatch;

// The tray item: an icon in the panel's notification area (StatusNotifierItem where the session
// has a watcher, XEmbed otherwise) with the status menu. Trays show no text, so today's count is
// a badge on the icon and the header line is the tooltip. Main thread.
class TrayItem : public QObject, public StatusItemView {
public:
    TrayItem();
    ~TrayItem() override;
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    void setPresent(bool present) override;
    void setSymbol(StatusSymbol symbol) override;
    void setCounterTitle(const std::string& title) override;
    void setHeaderText(const std::string& text) override;
    void setMenu(const std::vector<MenuItem>& items) override;

    // The palette the panel is drawn in; the pictures take its text colour, unless the tray host
    // names the colour itself. It is the application's palette when the item is made, which is
    // the desktop's as long as the program has not forced a look of its own.
    void setPanelPalette(const QPalette& palette);

    // Called when the item is to be shown but the session has no tray to show it in, or when
    // the tray goes while it is shown; once, until a tray has been seen again.
    std::function<void()> onNoTray;

    // Inspection.
    QMenu* menu() const { return menu_; }
    MenuHeader* header() const;
    QSystemTrayIcon* trayIcon() const { return tray_; }
    const QIcon& icon() const { return icon_; }
    QString toolTip() const;

private:
    QColor ink() const;
    void redraw();
    void checkTray();
    void activated(int reason);

    QMenu* menu_;
    QWidgetAction* header_;
    QSystemTrayIcon* tray_ = nullptr;
    StatusSymbol symbol_ = StatusSymbol::enabled;
    QString counter_;
    QString headerText_;
    QPalette panel_;
    QIcon icon_;
    bool toldNoTray_ = false;
    std::unique_ptr<TrayHostWatch> hostWatch_;
};

} // namespace morvane
