#include "qt/MeterBar.h"

#include <QPainter>
#include <algorithm>

namespace morvane {

MeterBar::MeterBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MeterBar::setValue(double value) {
    if (value == value_)
        return;
    value_ = value;
    update();
}

void MeterBar::setTint(const QColor& tint) {
    if (tint == tint_)
        return;
    tint_ = tint;
    update();
}

void MeterBar::setTrackColor(const QColor& track) {
    if (track == track_)
        return;
    track_ = track;
    update();
}

void MeterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF bounds = rect();
    const double h = bounds.height();
    const double radius = h / 2;
    painter.setBrush(track_);
    painter.drawRoundedRect(bounds, radius, radius);
    if (value_ > 0) {
        const double w = std::max(bounds.width() * std::min(value_, 1.0), h);
        painter.setBrush(tint_);
        painter.drawRoundedRect(QRectF(0, 0, w, h), radius, radius);
    }
}

} // namespace morvane
