#include "qt/windows/Banner.h"

#include "qt/QtScreens.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace morvane {

namespace {

constexpr int kSideInset = 12;
constexpr int kEndInset = 9;

} // namespace

Banner::Banner(int width, BannerLook look, QWidget* parent)
    : QWidget(parent), look_(look), label_(new QLabel(this)) {
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideInset, kEndInset, kSideInset, kEndInset);
    layout->addWidget(label_);
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    QFont font = QApplication::font();
    // Sizes are points of a 72-dpi layout, as everywhere in the program's windows.
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    label_->setFont(font);
    // The text wraps inside the fixed width, so the height follows the text.
    label_->setFixedWidth(width - 2 * kSideInset);
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void Banner::setText(const QString& text) {
    label_->setText(QStringLiteral("\u26A0\uFE0F  ") + text);
}

QColor Banner::orange() const {
    return qtDarkAppearance() ? QColor(255, 159, 10) : QColor(255, 149, 0);
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = orange();
    fill.setAlphaF(static_cast<float>(look_.fillAlpha));
    QColor stroke = orange();
    stroke.setAlphaF(static_cast<float>(look_.strokeAlpha));
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    // Half a pixel in, so the one-pixel outline falls on whole pixels.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

} // namespace morvane
