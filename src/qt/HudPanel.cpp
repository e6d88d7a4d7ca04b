#include "qt/HudPanel.h"

#include "qt/AppIcon.h"
#include "qt/MeterBar.h"
#include "qt/X11Session.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace morvane {

namespace {

int px(double v) {
    return static_cast<int>(std::lround(v));
}

// Subview frames come with the origin at the panel's lower left.
QRect toQt(const HudRect& r) {
    return {px(r.x), px(kHudHeight - r.y - r.height), px(r.width), px(r.height)};
}

bool digitsHaveEqualWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) != zero)
            return false;
    return true;
}

QFont fontFor(const HudFont& f) {
    QFont font = QApplication::font();
    auto shape = [&](QFont& font) {
        // The sizes are points of a 72-dpi layout, so they map to pixels, not to Qt's points.
        font.setPixelSize(std::max(1, px(f.size)));
        font.setWeight(f.weight == HudFontWeight::bold       ? QFont::Bold
                       : f.weight == HudFontWeight::semibold ? QFont::DemiBold
                                                             : QFont::Normal);
    };
    shape(font);
    // Qt 6.4 cannot ask a font for tabular figures; most system fonts have them anyway.
    if (f.monospacedDigits && !digitsHaveEqualWidth(font)) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        shape(font);
    }
    return font;
}

// The text as it fits the width: one line cut at the tail, or up to maxLines wrapped at word
// boundaries with the last line cut.
QString fitText(QString text, const QFont& font, int width, int maxLines, HudLineBreak lineBreak) {
    const QFontMetrics metrics(font);
    if (lineBreak == HudLineBreak::truncateTail || maxLines <= 1)
        return metrics.elidedText(text.replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight,
                                  width);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

HudPanel::HudPanel(Compositing compositing)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint),
      compositing_(compositing), fade_(new QPropertyAnimation(this, "windowOpacity", this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(static_cast<int>(kHudWidth), static_cast<int>(kHudHeight));
    dark_ = palette().color(QPalette::Window).lightness() < 128;
    // Later children are drawn above earlier ones.
    for (HudElement element : kHudSubviewOrder) {
        switch (element) {
        case HudElement::icon:
            icon_ = new QLabel(this);
            icon_->setAlignment(Qt::AlignCenter);
            break;
        case HudElement::label:
            label_ = new QLabel(this);
            break;
        case HudElement::bar:
            bar_ = new MeterBar(this);
            break;
        case HudElement::timeLabel:
            timeLabel_ = new QLabel(this);
            break;
        case HudElement::pctLabel:
            pctLabel_ = new QLabel(this);
            break;
        }
    }
    for (QLabel* l : {icon_, label_, timeLabel_, pctLabel_}) {
        l->setTextFormat(Qt::PlainText);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
}

HudPanel::~HudPanel() = default;

void HudPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        if (dark != dark_) {
            dark_ = dark;
            // The next state is applied whole, so the texts take the new colours too.
            applied_ = false;
            update();
        }
    }
    QWidget::changeEvent(event);
}

QColor HudPanel::color(HudColor c) const {
    switch (c) {
    case HudColor::green:
        return dark_ ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case HudColor::yellow:
        return dark_ ? QColor(255, 214, 10) : QColor(255, 204, 0);
    case HudColor::red:
        return dark_ ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case HudColor::label:
        return dark_ ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
    case HudColor::secondaryLabel:
        return dark_ ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
    }
    return {};
}

void HudPanel::apply(const HudState& s) {
    const HudState* before = applied_ ? &state_ : nullptr;
    applyIcon(s.icon, before ? &before->icon : nullptr);
    applyText(label_, s.label, before ? &before->label : nullptr);
    if (!before || before->bar != s.bar) {
        bar_->setGeometry(toQt(s.bar.frame));
        bar_->setValue(s.bar.value);
        bar_->setTint(color(s.bar.tint));
        QColor track = color(HudColor::label);
        track.setAlphaF(static_cast<float>(std::clamp(s.bar.trackAlpha, 0.0, 1.0)));
        bar_->setTrackColor(track);
        bar_->setVisible(!s.bar.hidden);
    }
    applyText(timeLabel_, s.timeLabel, before ? &before->timeLabel : nullptr);
    applyText(pctLabel_, s.pctLabel, before ? &before->pctLabel : nullptr);
    const bool looksChanged =
        !before || before->cornerRadius != s.cornerRadius || before->shadow != s.shadow;
    const bool moved = s.origin && (!before || before->origin != s.origin);
    state_ = s;
    applied_ = true;
    if (looksChanged || s.bringToFront)
        updateCompositing();
    if (moved) {
        const double ref = flipReference();
        move(px(s.origin->x), px(ref - s.origin->y - kHudHeight));
    }
    if (!s.onScreen) {
        fade_->stop();
        fadeTarget_ = -1;
        hide();
        return;
    }
    applyAlpha(s);
    if (!isVisible())
        show();
    if (s.bringToFront)
        raise();
}

void HudPanel::applyText(QLabel* view, const HudText& t, const HudText* before) {
    if (before && *before == t)
        return;
    view->setGeometry(toQt(t.frame));
    const QFont font = fontFor(t.font);
    view->setFont(font);
    view->setText(
        fitText(QString::fromStdString(t.text), font, view->width(), t.maxLines, t.lineBreak));
    view->setAlignment((t.align == HudAlign::right ? Qt::AlignRight : Qt::AlignLeft) |
                       (t.maxLines > 1 ? Qt::AlignTop : Qt::AlignVCenter));
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, color(t.color));
    view->setPalette(palette);
    view->setVisible(!t.hidden);
}

void HudPanel::applyIcon(const HudImage& image, const HudImage* before) {
    if (before && *before == image)
        return;
    icon_->setGeometry(toQt(image.frame));
    const QIcon icon = iconFor(image.icon);
    const QSize box = icon_->size();
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = icon.isNull() ? QPixmap() : icon.pixmap(box, ratio);
    if (!pixmap.isNull()) {
        // Scaled up or down, keeping the proportions: a theme may have only smaller sizes.
        pixmap = pixmap.scaled(box * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    icon_->setPixmap(pixmap);
}

void HudPanel::applyAlpha(const HudState& s) {
    // Without a compositor the window's opacity has no effect: the panel just shows and hides.
    if (!composited_)
        return;
    const double target = std::clamp(s.alpha, 0.0, 1.0);
    if (!(s.fadeSeconds > 0)) {
        fade_->stop();
        setWindowOpacity(target);
        fadeTarget_ = target;
        return;
    }
    if (target == fadeTarget_)
        return;
    fade_->stop();
    fade_->setStartValue(windowOpacity());
    fade_->setEndValue(target);
    fade_->setDuration(std::max(1, px(s.fadeSeconds * 1000)));
    fade_->start();
    fadeTarget_ = target;
}

void HudPanel::updateCompositing() {
    composited_ = compositing_ == Compositing::present ||
                  (compositing_ == Compositing::detect && compositorRunning());
    const double radius = std::clamp(state_.cornerRadius, 0.0, kHudHeight / 2);
    if (composited_ || radius <= 0) {
        clearMask();
    } else {
        // Unblended, the transparent corners would show black; cut them off instead.
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    update();
}

void HudPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor fill = dark_ ? QColor(38, 38, 40) : QColor(242, 242, 244);
    if (!composited_) {
        // Unblended, any alpha would only come out darker: paint opaque, the mask rounds it.
        painter.fillRect(rect(), fill);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = std::clamp(state_.cornerRadius, 0.0, kHudHeight / 2);
    QColor translucent = fill;
    translucent.setAlphaF(dark_ ? 0.86f : 0.9f);
    QRectF bounds = QRectF(rect());
    if (state_.shadow) {
        // A hairline edge stands in for the window shadow, which would need room outside the
        // panel's 330 × 96.
        painter.setPen(QPen(dark_ ? QColor(0, 0, 0, 160) : QColor(0, 0, 0, 60), 1));
        bounds.adjust(0.5, 0.5, -0.5, -0.5);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(translucent);
    painter.drawRoundedRect(bounds, radius, radius);
}

double HudPanel::flipReference() const {
    int bottom = 0;
    bool any = false;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        bottom = any ? std::max(bottom, g.y() + g.height()) : g.y() + g.height();
        any = true;
    }
    return bottom;
}

std::vector<HudRect> HudPanel::screens() const {
    std::vector<HudRect> frames;
    const double ref = flipReference();
    auto add = [&](const QScreen* screen) {
        const QRect g = screen->geometry();
        frames.push_back({static_cast<double>(g.x()), ref - (g.y() + g.height()),
                          static_cast<double>(g.width()), static_cast<double>(g.height())});
    };
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        add(primary);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            add(screen);
    return frames;
}

HudPoint HudPanel::pointer() const {
    // The centre of the pointer's pixel, so it lies inside the screen under either origin.
    const QPoint p = QCursor::pos();
    return {p.x() + 0.5, flipReference() - p.y() - 0.5};
}

bool HudPanel::compositorRunning() {
    xcb_connection_t* connection = x11::connection();
    if (!connection)
        return true;
    // The atom does not even exist when no compositing manager ever ran on this server.
    const std::uint32_t atom =
        x11::atom(connection, "_NET_WM_CM_S" + std::to_string(x11::screenNumber()), true);
    return atom != 0 && x11::selectionOwner(connection, atom) != 0;
}

} // namespace morvane
