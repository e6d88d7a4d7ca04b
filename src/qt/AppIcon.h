#pragma once

#include "platform/Workspace.h"

#include <QIcon>
#include <QPixmap>
#include <QStringList>

namespace morvane {

// Makes the pictures compiled into the front end readable (a static library's resources are
// dropped by the linker unless named).
void loadOwnPictures();

// The icon theme for a session whose desktop names none ("hicolor" is only the base every theme
// builds on): the first installed of the common full themes in `searchPaths`; empty when the
// desktop named a theme or none of them is installed.
QString fallbackIconTheme(const QString& current, const QStringList& searchPaths);
// Takes that theme, so that symbols and application pictures come from a real theme on a bare
// session too. Call once the application object exists, before any icon is looked up.
void chooseIconTheme();

// The program's icon: the application's window icon, else the icon theme's "morvane", else the
// program's own picture.
QIcon applicationIcon();
// The picture for an icon the core names, the same in every window, menu and the HUD: an
// application's by its desktop entry's Icon= (a file, else a name in the icon theme), a symbol's
// from the icon theme; the style's own where the theme has none.
QIcon iconFor(const Icon& icon);
// The icon at `size` points on a screen of `ratio` device pixels per point, scaled up when the
// icon has no image that large.
QPixmap iconPixmap(const QIcon& icon, int size, qreal ratio);

} // namespace morvane
