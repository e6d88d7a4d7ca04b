#include "qt/windows/WindowStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <cmath>

namespace morvane {

namespace {

QColor blend(const QColor& over, const QColor& under, double weight) {
    const auto mix = [&](int a, int b) {
        return static_cast<int>(std::lround(a * weight + b * (1 - weight)));
    };
    return {mix(over.red(), under.red()), mix(over.green(), under.green()),
            mix(over.blue(), under.blue())};
}

} // namespace

QString plainTitle(const std::string& s) {
    return QString::fromStdString(s).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QFont sizedFont(int size) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

// Qt 6.4 cannot ask a font for tabular figures; most system fonts have them anyway, and the
// fixed-pitch font stands in when the system font has not.
QFont digitFont(int size) {
    QFont font = sizedFont(size);
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c) {
        if (metrics.horizontalAdvance(QLatin1Char(c)) != zero) {
            font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            font.setPixelSize(size);
            break;
        }
    }
    return font;
}

QColor fadedText(double weight) {
    const QPalette palette = QGuiApplication::palette();
    return blend(palette.color(QPalette::Active, QPalette::WindowText),
                 palette.color(QPalette::Active, QPalette::Window), weight);
}

void setTextColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    // The disabled group stays the palette's, so a disabled label still greys.
    palette.setColor(QPalette::Active, QPalette::WindowText, color);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
    label.setPalette(palette);
}

} // namespace morvane
