#include "qt/UpdateProgressWindow.h"

#include "qt/Layout.h"
#include "qt/WindowPlacement.h"
#include "qt/windows/DialogKeys.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

namespace morvane {

namespace {

QRect fromBottomLeft(int x, int y, int width, int height) {
    return morvane::fromBottomLeft(UpdateProgressWindow::kHeight, x, y, width, height);
}

int barValue(double fraction) {
    if (!(fraction > 0)) // also NaN
        return 0;
    if (fraction >= 1)
        return UpdateProgressWindow::kBarSteps;
    return static_cast<int>(std::lround(fraction * UpdateProgressWindow::kBarSteps));
}

} // namespace

UpdateProgressWindow::UpdateProgressWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      label_(new QLabel(this)), bar_(new QProgressBar(this)), cancel_(new QPushButton(this)) {
    setFixedSize(kWidth, kHeight);
    label_->setGeometry(fromBottomLeft(20, 80, 300, 18));
    bar_->setGeometry(fromBottomLeft(20, 56, 300, 12));
    bar_->setRange(0, kBarSteps);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->setFocusPolicy(Qt::StrongFocus);
    cancel_->setGeometry(fromBottomLeft(230, 12, 90, 30));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (cancelTapped)
            cancelTapped();
    });
    // Without a close button, Escape is Cancel: hiding the window would leave the download
    // running unseen.
    useDialogKeys(*this, {.escapePresses = cancel_});
}

UpdateProgressWindow::~UpdateProgressWindow() = default;

void UpdateProgressWindow::show(const std::string& title, const std::string& label,
                                double fraction) {
    setWindowTitle(QString::fromStdString(title));
    setLabel(label);
    setFraction(fraction);
    showCentred(*this);
}

void UpdateProgressWindow::setLabel(const std::string& label) {
    label_->setText(QString::fromStdString(label));
    // The bar says what it measures to a screen reader.
    bar_->setAccessibleName(label_->text());
}

void UpdateProgressWindow::setFraction(double fraction) {
    bar_->setValue(barValue(fraction));
}

void UpdateProgressWindow::close() {
    QWidget::close();
}

} // namespace morvane
