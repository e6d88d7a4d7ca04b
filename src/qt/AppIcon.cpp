#include "qt/AppIcon.h"

#include <QApplication>
#include <cmath>

static void initOwnPictures() {
    Q_INIT_RESOURCE(tray);
}

namespace morvane {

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

} // namespace morvane
