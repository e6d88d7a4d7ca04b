#pragma once

#include <QIcon>
#include <QPixmap>

class QStyle;

namespace morvane {

// The program's icon: the application's window icon, or the style's computer icon when none is
// set.
QIcon applicationIcon(const QStyle& style);
// The icon at `size` points on a screen of `ratio` device pixels per point, scaled up when the
// icon has no image that large.
QPixmap iconPixmap(const QIcon& icon, int size, qreal ratio);

} // namespace morvane
