#include "qt/ConsentWindow.h"

#include "qt/AppIcon.h"
#include "qt/Layout.h"
#include "qt/LinkButton.h"
#include "qt/WindowPlacement.h"
#include "qt/windows/DialogKeys.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

QRect fromBottomLeft(int x, int y, int width, int height) {
    return morvane::fromBottomLeft(ConsentWindow::kHeight, x, y, width, height);
}

// The sizes are points of a 72-dpi layout, like the frames, so they map to pixels.
QFont systemFont(int size) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

} // namespace

ConsentWindow::ConsentWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      icon_(new QLabel(this)), message_(new QLabel(this)), link_(new QPushButton(this)),
      disagree_(new QPushButton(this)), agree_(new QPushButton(this)) {
    setFixedSize(kWidth, kHeight);

    icon_->setGeometry(fromBottomLeft(168, 170, kIconSize, kIconSize));
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAccessibleName(QStringLiteral("Morvane"));

    message_->setGeometry(fromBottomLeft(30, 84, 340, 78));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    message_->setFont(systemFont(13));

    link_->setGeometry(fromBottomLeft(60, 58, 280, 18));
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    QFont linkFont = systemFont(12);
    linkFont.setUnderline(true);
    link_->setFont(linkFont);
    useLinkColour(*link_);

    disagree_->setText(QStringLiteral("Disagree"));
    disagree_->setGeometry(fromBottomLeft(100, 14, 90, 32));
    agree_->setText(QStringLiteral("Agree"));
    agree_->setGeometry(fromBottomLeft(210, 14, 90, 32));
    agree_->setDefault(true);
    for (QPushButton* button : {link_, disagree_, agree_})
        button->setFocusPolicy(Qt::StrongFocus);
    // Return is Agree's key wherever the focus is; Escape is the close button, which quits.
    useDialogKeys(*this, {.returnPressesDefault = true});

    connect(link_, &QPushButton::clicked, this, [this] {
        if (linkTapped)
            linkTapped();
    });
    connect(disagree_, &QPushButton::clicked, this, [this] {
        if (disagreeTapped)
            disagreeTapped();
    });
    connect(agree_, &QPushButton::clicked, this, [this] {
        if (agreeTapped)
            agreeTapped();
    });
}

ConsentWindow::~ConsentWindow() = default;

void ConsentWindow::show(const std::string& title, const std::string& message,
                         const std::string& linkTitle) {
    setWindowTitle(QString::fromStdString(title));
    message_->setText(QString::fromStdString(message));
    fitLink(QString::fromStdString(linkTitle));
    icon_->setPixmap(iconPixmap(applicationIcon(), kIconSize, devicePixelRatioF()));
    showCentred(*this);
}

// The link keeps its place centred under the message but grows to fit its title, which names
// the privacy page and is longer than the laid-out 280 points in most fonts; a title too long
// even for the whole window loses its middle.
void ConsentWindow::fitLink(const QString& title) {
    const QRect laidOut = fromBottomLeft(60, 58, 280, 18);
    const int widest = kWidth - 2 * 10;
    link_->setText(title);
    link_->setVisible(!title.isEmpty());
    const int margins = link_->sizeHint().width() - link_->fontMetrics().horizontalAdvance(title);
    int width = std::max(laidOut.width(), link_->sizeHint().width());
    if (width > widest) {
        width = widest;
        link_->setText(link_->fontMetrics().elidedText(title, Qt::ElideMiddle, widest - margins));
    }
    link_->setGeometry(laidOut.center().x() + 1 - width / 2, laidOut.y(), width, laidOut.height());
    link_->setToolTip(title);
}

void ConsentWindow::hide() {
    QWidget::hide();
}

void ConsentWindow::closeEvent(QCloseEvent* event) {
    if (!shouldClose || shouldClose())
        event->accept(); // a top-level widget without WA_DeleteOnClose is only hidden
    else
        event->ignore();
}

} // namespace morvane
