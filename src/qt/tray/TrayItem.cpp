#include "qt/tray/TrayItem.h"

#include "qt/tray/TrayHostWatch.h"
#include "qt/tray/TrayIcons.h"
#include "qt/tray/TrayMenu.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidgetAction>

namespace morvane {

TrayItem::TrayItem()
    : menu_(new QMenu), header_(new QWidgetAction(this)), panel_(QGuiApplication::palette()) {
    header_->setDefaultWidget(new MenuHeader);
    header_->setEnabled(false);
    menu_->addAction(header_);
    QObject::connect(menu_, &QMenu::aboutToShow, this, [this] {
        if (aboutToShow)
            aboutToShow();
    });
    // Qt hears of the host's change from the same event, after this watch: look once it has.
    hostWatch_ = std::make_unique<TrayHostWatch>([this] {
        redraw();
        QTimer::singleShot(0, this, [this] {
            if (tray_)
                checkTray();
        });
    });
    redraw();
}

TrayItem::~TrayItem() {
    hostWatch_.reset();
    delete tray_;
    // Before the header action, a child of this object, which the menu still shows.
    delete menu_;
}

MenuHeader* TrayItem::header() const {
    return static_cast<MenuHeader*>(header_->defaultWidget());
}

void TrayItem::setPresent(bool present) {
    if (!present) {
        delete tray_;
        tray_ = nullptr;
        return;
    }
    if (!tray_) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setIcon(icon_);
        tray_->setToolTip(toolTip());
        tray_->setContextMenu(menu_);
        QObject::connect(tray_, &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason r) { activated(r); });
        tray_->show();
    }
    checkTray();
}

void TrayItem::setSymbol(StatusSymbol symbol) {
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    redraw();
}

void TrayItem::setCounterTitle(const std::string& title) {
    const QString counter = QString::fromStdString(title);
    if (counter == counter_)
        return;
    counter_ = counter;
    redraw();
}

void TrayItem::setHeaderText(const std::string& text) {
    headerText_ = QString::fromStdString(text);
    header()->setStatus(headerText_);
    // A tray that exports the menu over D-Bus cannot show the header's widget, only its text.
    header_->setText(QStringLiteral("Morvane: ") + headerText_);
    if (tray_)
        tray_->setToolTip(toolTip());
}

void TrayItem::setMenu(const std::vector<MenuItem>& items) {
    fillMenu(*menu_, items, header_, [this](const MenuItem& item) {
        if (chosen)
            chosen(item);
    });
}

void TrayItem::setPanelPalette(const QPalette& palette) {
    panel_ = palette;
    redraw();
}

QString TrayItem::toolTip() const {
    return QStringLiteral("Morvane\n") + headerText_;
}

// A tray host that names its icons' colour knows the panel best; otherwise the palette.
QColor TrayItem::ink() const {
    if (hostWatch_ && hostWatch_->foreground())
        return *hostWatch_->foreground();
    return TrayIcons::inkColor(panel_);
}

void TrayItem::redraw() {
    icon_ = TrayIcons::icon(symbol_, counter_, ink());
    if (tray_)
        tray_->setIcon(icon_);
}

void TrayItem::checkTray() {
    hostWatch_->keepListening();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        toldNoTray_ = false;
        return;
    }
    if (toldNoTray_)
        return;
    toldNoTray_ = true;
    if (onNoTray)
        onNoTray();
}

// A click opens the menu, as the context click does, where the tray passes clicks on.
void TrayItem::activated(int reason) {
    if (reason != QSystemTrayIcon::Trigger || menu_->isVisible())
        return;
    menu_->popup(QCursor::pos());
}

} // namespace morvane
