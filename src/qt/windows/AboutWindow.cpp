#include "qt/windows/AboutWindow.h"

#include "qt/AppIcon.h"
#include "qt/LinkButton.h"
#include "qt/WindowPlacement.h"
#include "qt/windows/DialogKeys.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace morvane {

namespace {

// The layout's frames have their origin at the bottom left; Qt's at the top left.
QRect frame(int x, int y, int width, int height) {
    return {x, AboutWindow::kHeight - y - height, width, height};
}

QLabel* centredLabel(QWidget* parent, double points, QFont::Weight weight, QRect place) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    label->setFont(font);
    label->setGeometry(place);
    return label;
}

} // namespace

AboutWindow::AboutWindow() : QWidget(nullptr, Qt::Window) {
    setFixedSize(kWidth, kHeight);
    icon_ = new QLabel(this);
    icon_->setGeometry(frame(112, 162, 96, 96));
    icon_->setPixmap(applicationIcon().pixmap(96, 96));
    icon_->setAccessibleName(QStringLiteral("Morvane"));
    name_ = centredLabel(this, 18, QFont::Bold, frame(0, 134, 320, 22));
    version_ = centredLabel(this, 11, QFont::Normal, frame(0, 114, 320, 16));
    version_->setForegroundRole(QPalette::PlaceholderText);
    maker_ = centredLabel(this, 12, QFont::Medium, frame(0, 82, 320, 16));

    link_ = new QPushButton(this);
    link_->setFlat(true);
    link_->setCursor(Qt::PointingHandCursor);
    useLinkColour(*link_);
    QFont linkFont = link_->font();
    linkFont.setPointSizeF(12);
    link_->setFont(linkFont);
    share_ = new QPushButton(this);
    share_->setGeometry(frame(80, 18, 160, 28));
    share_->setDefault(true);
    connect(link_, &QPushButton::clicked, this, [this] {
        if (linkPressed)
            linkPressed();
    });
    connect(share_, &QPushButton::clicked, this, [this] {
        if (sharePressed)
            sharePressed();
    });
    for (QPushButton* button : {link_, share_})
        button->setFocusPolicy(Qt::StrongFocus);
    useDialogKeys(*this);
}

AboutWindow::~AboutWindow() = default;

bool AboutWindow::isVisible() const {
    return QWidget::isVisible();
}

void AboutWindow::present(bool center) {
    showInFront(*this, center);
}

void AboutWindow::show(const AboutContent& content) {
    setWindowTitle(QString::fromStdString(content.title));
    name_->setText(QString::fromStdString(content.name));
    version_->setText(QString::fromStdString(content.version));
    maker_->setText(QString::fromStdString(content.maker));
    // The address sets the link's width, centred where the layout puts the link, so a longer
    // web site name is never cut off.
    link_->setText(QString::fromStdString(content.linkTitle));
    link_->setVisible(!content.linkTitle.empty());
    const int width = std::max(100, link_->sizeHint().width());
    link_->setGeometry(frame((kWidth - width) / 2, 60, width, 18).adjusted(0, -3, 0, 3));
    share_->setText(QString::fromStdString(content.shareTitle));
    share_->setEnabled(content.shareEnabled);
}

} // namespace morvane
