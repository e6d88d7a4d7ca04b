#include "qt/windows/AppRulesWindow.h"

#include "qt/AppIcon.h"
#include "qt/WindowPlacement.h"
#include "qt/windows/AccessibleName.h"
#include "qt/windows/DialogKeys.h"
#include "qt/windows/WindowStyle.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

namespace morvane {

namespace {

constexpr int kInsetSide = 20;
constexpr int kInsetTop = 16;
constexpr int kInsetBottom = 16;
constexpr int kBelowSubtitle = 12;
constexpr int kBelowProtect = 10;
constexpr int kAboveButton = 12;
constexpr int kRowSpacing = 8;
constexpr int kListInset = 10;
constexpr int kIconSize = 24;
constexpr int kControlFont = 13;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QComboBox* popUp(QWidget* parent, const std::vector<std::string>& titles, int selected, int width) {
    auto* box = new QComboBox(parent);
    box->setFont(sizedFont(kControlFont));
    for (const std::string& title : titles)
        box->addItem(text(title));
    box->setCurrentIndex(selected);
    box->setFixedWidth(width);
    return box;
}

} // namespace

AppRulesWindow::AppRulesWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    setFixedSize(kWidth, kHeight);
    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(kInsetSide, kInsetTop, kInsetSide, kInsetBottom);
    root_->setSpacing(0);

    subtitle_ = new QLabel(this);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(sizedFont(12));
    root_->addWidget(subtitle_);

    // The gaps change with the protect row: the list sits 12 below the subtitle without it,
    // 10 below the row with it.
    protectGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    root_->addItem(protectGap_);
    protectRow_ = new QWidget(this);
    auto* protect = new QHBoxLayout(protectRow_);
    protect->setContentsMargins(0, 0, 0, 0);
    protect->setSpacing(kRowSpacing);
    auto* protectLabel = new QLabel(protectRow_);
    protectLabel->setTextFormat(Qt::PlainText);
    protectLabel->setFont(sizedFont(kControlFont));
    protectLabel->setText(QStringLiteral("Protect:"));
    protectBox_ = new QComboBox(protectRow_);
    protectBox_->setFont(sizedFont(kControlFont));
    protectBox_->setAccessibleName(QStringLiteral("Protect"));
    protectLabel->setBuddy(protectBox_);
    protect->addWidget(protectLabel);
    protect->addWidget(protectBox_);
    protect->addStretch(1);
    protectRow_->hide();
    root_->addWidget(protectRow_);
    scrollGap_ = new QSpacerItem(0, kBelowSubtitle, QSizePolicy::Minimum, QSizePolicy::Fixed);
    root_->addItem(scrollGap_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::StyledPanel);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    // The window's own background shows through; only the border marks the list.
    scroll_->viewport()->setAutoFillBackground(false);
    // Tab goes to the controls inside, not to the scroll view itself.
    scroll_->setFocusPolicy(Qt::NoFocus);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    list_->setAccessibleName(QStringLiteral("Apps"));
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(kListInset, kListInset, kListInset, kListInset);
    listLayout_->setSpacing(kRowSpacing);
    listLayout_->addStretch(1);
    scroll_->setWidget(list_);
    root_->addWidget(scroll_, 1);
    root_->addSpacing(kAboveButton);

    add_ = new QPushButton(QStringLiteral("Add App\u2026"), this);
    add_->setFont(sizedFont(kControlFont));
    add_->setAutoDefault(false);
    root_->addWidget(add_, 0, Qt::AlignLeft);

    // Only the user's picks are reported, not the selections the rows are made with.
    connect(protectBox_, &QComboBox::activated, this, [this](int index) {
        if (protectPicked)
            protectPicked(index);
    });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (addPressed)
            addPressed();
    });
    // A row reached with Tab is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && list_->isAncestorOf(now))
            scroll_->ensureWidgetVisible(now, 0, kListInset);
    });
    useDialogKeys(*this);
    applyColors();
}

AppRulesWindow::~AppRulesWindow() = default;

bool AppRulesWindow::isVisible() const {
    return QWidget::isVisible();
}

void AppRulesWindow::present(bool center) {
    showInFront(*this, center);
}

void AppRulesWindow::show(const AppListContent& content) {
    setWindowTitle(text(content.title));
    subtitle_->setText(text(content.subtitle));
    {
        const QSignalBlocker quiet(protectBox_);
        protectBox_->clear();
        for (const std::string& title : content.protectTitles)
            protectBox_->addItem(text(title));
        protectBox_->setCurrentIndex(content.protectIndex);
    }
    protectRow_->setVisible(content.protectShown);
    protectGap_->changeSize(0, content.protectShown ? kBelowProtect : 0, QSizePolicy::Minimum,
                            QSizePolicy::Fixed);
    scrollGap_->changeSize(0, content.protectShown ? kBelowProtect : kBelowSubtitle,
                           QSizePolicy::Minimum, QSizePolicy::Fixed);
    root_->invalidate();
    makeRows(content);
}

void AppRulesWindow::makeRows(const AppListContent& content) {
    // The old rows go once control is back in the event loop: one of them may be the sender of
    // the signal that led here.
    for (const Row& row : rows_) {
        row.row->hide();
        listLayout_->removeWidget(row.row);
        row.row->deleteLater();
    }
    rows_.clear();
    const qreal ratio = devicePixelRatioF();
    for (const AppListRow& app : content.rows) {
        const QString name = text(app.name);
        Row row{new QWidget(list_), new QLabel, new QLabel, nullptr, nullptr};
        auto* line = new QHBoxLayout(row.row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(kRowSpacing);

        row.icon->setFixedSize(kIconSize, kIconSize);
        row.icon->setAlignment(Qt::AlignCenter);
        row.icon->setPixmap(iconPixmap(iconFor(app.icon), kIconSize, ratio));
        row.icon->setAccessibleName(name);
        line->addWidget(row.icon);

        row.name->setTextFormat(Qt::PlainText);
        row.name->setFont(sizedFont(kControlFont));
        row.name->setFixedWidth(content.nameWidth);
        row.name->setText(
            QFontMetrics(row.name->font()).elidedText(name, Qt::ElideRight, content.nameWidth));
        // A cut name is still read and shown whole.
        row.name->setAccessibleName(name);
        if (row.name->text() != name)
            row.name->setToolTip(name);
        line->addWidget(row.name);

        row.rule = popUp(row.row, content.ruleTitles, app.rule, content.ruleWidth);
        nameForScreenReaders(*row.rule, QStringLiteral("Rule for ") + name);
        line->addWidget(row.rule);
        connect(row.rule, &QComboBox::activated, this, [this, id = app.bundleID](int index) {
            if (picked)
                picked(id, index);
        });
        if (app.idle) {
            row.idle = popUp(row.row, content.idleTitles, *app.idle, content.idleWidth);
            nameForScreenReaders(*row.idle, QStringLiteral("Close after idle for ") + name);
            line->addWidget(row.idle);
            connect(row.idle, &QComboBox::activated, this, [this, id = app.bundleID](int index) {
                if (pickedIdle)
                    pickedIdle(id, index);
            });
        }
        line->addStretch(1);
        // Above the stretch that keeps the rows at the top.
        listLayout_->insertWidget(listLayout_->count() - 1, row.row);
        rows_.push_back(row);
    }
    chainTabs();
}

void AppRulesWindow::chainTabs() {
    // Reading order: the switch, each row's pop-ups, then the button; rows made later would
    // otherwise come after the button.
    QWidget* previous = protectBox_;
    for (const Row& row : rows_) {
        for (QWidget* control : {static_cast<QWidget*>(row.rule), static_cast<QWidget*>(row.idle)})
            if (control) {
                setTabOrder(previous, control);
                previous = control;
            }
    }
    setTabOrder(previous, add_);
}

std::optional<std::string> AppRulesWindow::chooseApplication(const std::string& folder) {
    QFileDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Add App"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Applications (*.desktop)"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add"));
    dialog.setDirectory(text(folder));
    // The user's own entries live apart from the system's.
    QList<QUrl> places{QUrl::fromLocalFile(text(folder))};
    const QString own = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (!own.isEmpty() && QDir::cleanPath(own) != QDir::cleanPath(text(folder)))
        places.push_back(QUrl::fromLocalFile(own));
    dialog.setSidebarUrls(places);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void AppRulesWindow::applyColors() {
    setTextColor(*subtitle_, fadedText(kSecondaryTone));
}

void AppRulesWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QWidget::changeEvent(event);
}

} // namespace morvane
