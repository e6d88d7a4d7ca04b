#include "qt/tray/TrayIcons.h"

#include "qt/AppIcon.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>

namespace morvane::TrayIcons {

namespace {

QSvgRenderer& renderer(StatusSymbol symbol) {
    loadOwnPictures();
    static QSvgRenderer paused(resourcePath(StatusSymbol::paused));
    static QSvgRenderer enabled(resourcePath(StatusSymbol::enabled));
    static QSvgRenderer disabled(resourcePath(StatusSymbol::disabled));
    switch (symbol) {
    case StatusSymbol::paused:
        return paused;
    case StatusSymbol::enabled:
        return enabled;
    case StatusSymbol::disabled:
        break;
    }
    return disabled;
}

// Black is ink and white a hole: the darker a pixel, the more of the ink it shows.
void tint(QImage& image, const QColor& ink) {
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = qUnpremultiply(line[x]);
            const int coverage = qAlpha(pixel) * (255 - qGray(pixel)) / 255;
            const int alpha = coverage * ink.alpha() / 255;
            line[x] = qPremultiply(qRgba(ink.red(), ink.green(), ink.blue(), alpha));
        }
    }
}

} // namespace

QString resourcePath(StatusSymbol symbol) {
    switch (symbol) {
    case StatusSymbol::paused:
        return QStringLiteral(":/morvane/icons/pause-circle.svg");
    case StatusSymbol::enabled:
        return QStringLiteral(":/morvane/icons/command-circle-fill.svg");
    case StatusSymbol::disabled:
        break;
    }
    return QStringLiteral(":/morvane/icons/command-circle.svg");
}

QColor inkColor(const QPalette& panel) {
    return panel.color(QPalette::Active, QPalette::WindowText);
}

QImage symbol(StatusSymbol symbol, int size, const QColor& ink) {
    QSvgRenderer& svg = renderer(symbol);
    if (!svg.isValid() || size <= 0)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter, QRectF(0, 0, size, size));
    }
    tint(image, ink);
    return image;
}

QImage withBadge(const QImage& picture, const QString& count) {
    const QString text = count.trimmed();
    if (text.isEmpty() || picture.isNull())
        return picture;
    QImage image = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const qreal size = std::min(image.width(), image.height());
    // Tall enough for digits that stay legible at 16 pixels, as wide as the digits need.
    const qreal height = std::max<qreal>(9, std::round(size * 0.5));
    QFont font;
    font.setBold(true);
    qreal pixels = height - 2;
    font.setPixelSize(static_cast<int>(pixels));
    const qreal padding = std::max<qreal>(1.5, height * 0.2);
    // Many digits shrink the font until they fit the whole width.
    while (QFontMetricsF(font).horizontalAdvance(text) + 2 * padding > size && pixels > 6) {
        pixels -= 1;
        font.setPixelSize(static_cast<int>(pixels));
    }
    const qreal width =
        std::min(size, std::max(height, QFontMetricsF(font).horizontalAdvance(text) + 2 * padding));
    const QRectF badge(image.width() - width, image.height() - height, width, height);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(badge, height / 2, height / 2);
    // A clear rim keeps the badge apart from the picture under it.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.strokePath(pill, QPen(Qt::black, std::max<qreal>(1, size / 16)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillPath(pill, QColor(0xd9, 0x30, 0x25));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
    return image;
}

QIcon icon(StatusSymbol symbolName, const QString& count, const QColor& ink) {
    QIcon result;
    for (const int size : kSizes)
        result.addPixmap(QPixmap::fromImage(withBadge(symbol(symbolName, size, ink), count)));
    return result;
}

} // namespace morvane::TrayIcons
