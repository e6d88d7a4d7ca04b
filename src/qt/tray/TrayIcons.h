#pragma once

#include "ui/StatusMenu.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QString>

namespace morvane {

// The tray item's pictures. They are drawn as templates, black for ink and white for holes, and
// rendered in the panel's text colour so that they read on a light panel and on a dark one.
namespace TrayIcons {

// The pixel sizes the tray icon is made in: what panels ask of an icon (16 to 24), and larger
// ones for hosts that scale down themselves.
inline constexpr int kSizes[] = {16, 22, 24, 32, 48, 64};

QString resourcePath(StatusSymbol symbol);
// The ink of the panel: the text colour of the palette it is drawn with.
QColor inkColor(const QPalette& panel);
// The symbol at `size` × `size` pixels in `ink`; null when the picture cannot be read.
QImage symbol(StatusSymbol symbol, int size, const QColor& ink);
// The picture with `count` (" 3" shows as "3") in a badge at its lower right; unchanged for a
// blank count.
QImage withBadge(const QImage& picture, const QString& count);
// Every size of the picture with its badge.
QIcon icon(StatusSymbol symbol, const QString& count, const QColor& ink);

} // namespace TrayIcons

} // namespace morvane
