#pragma once

#include <QIcon>
#include <QPixmap>

namespace morvane {

// Makes the pictures compiled into the front end readable (a static library's resources are
// dropped by the linker unless named).
void loadOwnPictures();

// The program's icon: the application's window icon, else the icon theme's "morvane", else the
// program's own picture.
QIcon applicationIcon();
// The icon at `size` points on a screen of `ratio` device pixels per point, scaled up when the
// icon has no image that large.
QPixmap iconPixmap(const QIcon& icon, int size, qreal ratio);

} // namespace morvane
