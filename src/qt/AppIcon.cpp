#include "qt/AppIcon.h"

#include <QApplication>
#include <QStyle>
#include <cmath>

namespace morvane {

QIcon applicationIcon(const QStyle& style) {
    const QIcon icon = QApplication::windowIcon();
    return icon.isNull() ? style.standardIcon(QStyle::SP_ComputerIcon) : icon;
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
