#include "qt/AppIcon.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStyle>
#include <cmath>

static void initOwnPictures() {
    Q_INIT_RESOURCE(tray);
}

namespace morvane {

namespace {

QIcon standardIcon(QStyle::StandardPixmap pixmap) {
    return QApplication::style()->standardIcon(pixmap);
}

QIcon themed(const QString& name, QStyle::StandardPixmap fallback) {
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? standardIcon(fallback) : icon;
}

QIcon symbolIcon(const QString& name) {
    struct Symbol {
        const char* prefix;
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    static const Symbol symbols[] = {
        {"app", "application-x-executable", QStyle::SP_ComputerIcon},
        {"checkmark", "emblem-ok", QStyle::SP_DialogApplyButton},
        {"xmark", "dialog-error", QStyle::SP_MessageBoxCritical},
        {"exclamationmark", "dialog-warning", QStyle::SP_MessageBoxWarning},
        {"lock", "changes-prevent", QStyle::SP_MessageBoxWarning},
        {"hand", "dialog-warning", QStyle::SP_MessageBoxWarning},
        {"arrow.uturn", "edit-undo", QStyle::SP_ArrowBack},
        {"arrow.down", "software-update-available", QStyle::SP_ArrowDown},
        {"memorychip", "media-flash", QStyle::SP_DriveHDIcon},
    };
    for (const Symbol& s : symbols) {
        const QString prefix = QLatin1String(s.prefix);
        if (name == prefix || name.startsWith(prefix + QLatin1Char('.')))
            return themed(QLatin1String(s.theme), s.fallback);
    }
    return themed(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation);
}

// The Icon= entry of a desktop file's [Desktop Entry] group.
QString desktopFileIcon(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(QLatin1String("Icon=")))
            return line.mid(5).trimmed();
    }
    return {};
}

QIcon entryIcon(const QString& path) {
    QString name = path.endsWith(QLatin1String(".desktop")) ? desktopFileIcon(path) : QString();
    if (QFileInfo(name).isAbsolute() && QFileInfo::exists(name))
        return QIcon(name);
    if (name.isEmpty())
        name = QFileInfo(path).completeBaseName();
    if (!name.isEmpty()) {
        QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull())
            return icon;
    }
    return themed(QStringLiteral("application-x-executable"), QStyle::SP_ComputerIcon);
}

} // namespace

QString fallbackIconTheme(const QString& current, const QStringList& searchPaths) {
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return {};
    for (const char* theme : {"Adwaita", "breeze"})
        for (const QString& path : searchPaths)
            if (QFileInfo::exists(path + QLatin1Char('/') + QLatin1String(theme) +
                                  QLatin1String("/index.theme")))
                return QLatin1String(theme);
    return {};
}

void chooseIconTheme() {
    const QString theme = fallbackIconTheme(QIcon::themeName(), QIcon::themeSearchPaths());
    if (!theme.isEmpty())
        QIcon::setThemeName(theme);
}

void loadOwnPictures() {
    static const bool loaded = (initOwnPictures(), true);
    static_cast<void>(loaded);
}

QIcon applicationIcon() {
    QIcon icon = QApplication::windowIcon();
    if (!icon.isNull())
        return icon;
    QIcon themed = QIcon::fromTheme(QStringLiteral("morvane"));
    if (!themed.isNull())
        return themed;
    loadOwnPictures();
    return QIcon(QStringLiteral(":/morvane/icons/morvane.svg"));
}

// An icon never comes larger than its largest image (the style's own are 16 or 32 pixels
// without an icon theme), so a small one is scaled up to fill its place.
QPixmap iconPixmap(const QIcon& icon, int size, qreal ratio) {
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    if (pixmap.isNull() || pixmap.deviceIndependentSize() == QSizeF(size, size))
        return pixmap;
    const int device = static_cast<int>(std::lround(size * ratio));
    pixmap = pixmap.scaled(device, device, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon iconFor(const Icon& icon) {
    switch (icon.kind) {
    case Icon::Kind::none:
        return {};
    case Icon::Kind::application:
        return entryIcon(QString::fromStdString(icon.ref));
    case Icon::Kind::own:
        return applicationIcon();
    case Icon::Kind::symbol:
        return symbolIcon(QString::fromStdString(icon.ref));
    }
    return {};
}

} // namespace morvane
