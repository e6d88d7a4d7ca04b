#include "qt/windows/StatisticsWindow.h"

#include "qt/WindowPlacement.h"
#include "qt/windows/DialogKeys.h"
#include "qt/windows/WindowStyle.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace morvane {

namespace {

constexpr int kColumnSpacing = 26;
constexpr int kRowSpacing = 9;
constexpr int kStackSpacing = 14;
constexpr int kControlGap = 8;
constexpr int kInsetTop = 20;
constexpr int kInsetSide = 24;
constexpr int kInsetBottom = 20;
constexpr int kInfoWidth = 490;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

QLabel* plainLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

QFont weighted(QFont font, QFont::Weight weight) {
    font.setWeight(weight);
    return font;
}

QPushButton* button(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFont(sizedFont(13));
    b->setAutoDefault(false);
    return b;
}

} // namespace

StatisticsWindow::StatisticsWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kInsetSide, kInsetTop, kInsetSide, kInsetBottom);
    root->setSpacing(kStackSpacing);

    // A layout of its own, not a widget: its size is known as soon as its texts change.
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(kColumnSpacing);
    grid_->setVerticalSpacing(kRowSpacing);
    headers_[0] = plainLabel(this, sizedFont(13));
    grid_->addWidget(headers_[0], 0, 0);
    for (int column = 1; column <= 3; ++column) {
        QLabel* h = plainLabel(this, weighted(sizedFont(12), QFont::DemiBold));
        h->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        headers_[static_cast<std::size_t>(column)] = h;
        grid_->addWidget(h, 0, column);
    }
    root->addLayout(grid_);
    root->setAlignment(grid_, Qt::AlignLeft);

    for (QLabel** info : {&periodInfo_, &allInfo_}) {
        *info = plainLabel(this, sizedFont(12));
        (*info)->setWordWrap(true);
        (*info)->setFixedWidth(kInfoWidth);
        root->addWidget(*info, 0, Qt::AlignLeft);
    }

    auto* autoRow = new QHBoxLayout;
    autoRow->setSpacing(kControlGap);
    autoLabel_ = plainLabel(this, sizedFont(13));
    autoBox_ = new QComboBox(this);
    autoBox_->setFont(sizedFont(13));
    autoLabel_->setBuddy(autoBox_);
    autoRow->addWidget(autoLabel_);
    autoRow->addWidget(autoBox_);
    autoRow->addStretch(1);
    root->addLayout(autoRow);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kControlGap);
    reset_ = button(this);
    copy_ = button(this);
    buttons->addWidget(reset_);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    root->addLayout(buttons);

    setTabOrder(autoBox_, reset_);
    setTabOrder(reset_, copy_);

    // Only the user's pick is reported, not the selection the controller sets.
    connect(autoBox_, &QComboBox::activated, this, [this](int index) {
        if (autoPicked)
            autoPicked(index);
    });
    connect(reset_, &QPushButton::clicked, this, [this] {
        if (resetPressed)
            resetPressed();
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (copyPressed)
            copyPressed();
    });
    useDialogKeys(*this);
    applyColors();
    fitToContent();
}

StatisticsWindow::~StatisticsWindow() = default;

bool StatisticsWindow::isVisible() const {
    return QWidget::isVisible();
}

void StatisticsWindow::present(bool center) {
    showInFront(*this, center);
}

QLabel* StatisticsWindow::cell(int row, int column) const {
    const Row& r = rows_.at(static_cast<std::size_t>(row));
    return column == 0 ? r.title : r.numbers.at(static_cast<std::size_t>(column - 1));
}

void StatisticsWindow::makeRows(std::size_t count) {
    for (Row& row : rows_) {
        delete row.title;
        for (QLabel* n : row.numbers)
            delete n;
    }
    rows_.clear();
    QFont number = weighted(digitFont(14), QFont::Medium);
    for (std::size_t i = 0; i < count; ++i) {
        const int line = static_cast<int>(i) + 1;
        Row row{plainLabel(this, sizedFont(13)), {}};
        grid_->addWidget(row.title, line, 0);
        for (int column = 0; column < 3; ++column) {
            QLabel* n = plainLabel(this, number);
            n->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            row.numbers[static_cast<std::size_t>(column)] = n;
            grid_->addWidget(n, line, column + 1);
        }
        rows_.push_back(row);
    }
}

void StatisticsWindow::show(const StatsContent& content) {
    setWindowTitle(text(content.title));
    if (rows_.size() != content.rows.size())
        makeRows(content.rows.size());
    for (std::size_t column = 0; column < 3; ++column)
        headers_[column + 1]->setText(
            column < content.headers.size() ? text(content.headers[column]) : QString());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const StatsRow& r = content.rows[i];
        rows_[i].title->setText(text(r.title));
        const std::string* values[] = {&r.today, &r.period, &r.all};
        for (std::size_t column = 0; column < 3; ++column) {
            QLabel* n = rows_[i].numbers[column];
            n->setText(text(*values[column]));
            // Read as "Accidental quits blocked, today: 3", so the grid makes sense spoken.
            n->setAccessibleName(text(r.title) + QStringLiteral(", ") +
                                 headers_[column + 1]->text().toLower() + QStringLiteral(": ") +
                                 n->text());
        }
    }
    periodInfo_->setText(text(content.periodInfo));
    allInfo_->setText(text(content.allInfo));
    autoLabel_->setText(text(content.autoLabel));
    // The pop-up's name is its label without the colon.
    QString autoName = autoLabel_->text();
    if (autoName.endsWith(QLatin1Char(':')))
        autoName.chop(1);
    autoBox_->setAccessibleName(autoName);
    {
        const QSignalBlocker quiet(autoBox_);
        QStringList items;
        for (const std::string& item : content.autoItems)
            items.push_back(text(item));
        QStringList current;
        for (int i = 0; i < autoBox_->count(); ++i)
            current.push_back(autoBox_->itemText(i));
        // Refilled only when the items change, so an open pop-up is not disturbed every second.
        if (current != items) {
            autoBox_->clear();
            autoBox_->addItems(items);
        }
        autoBox_->setCurrentIndex(content.autoSelected);
    }
    reset_->setText(plainTitle(content.resetTitle));
    copy_->setText(plainTitle(content.copyTitle));
    fitToContent();
}

void StatisticsWindow::fitToContent() {
    QLayout* root = layout();
    root->activate();
    const int width = std::max(kWidth, root->totalMinimumSize().width());
    const int height = root->hasHeightForWidth() ? root->totalHeightForWidth(width)
                                                 : root->totalSizeHint().height();
    if (size() != QSize(width, height))
        setFixedSize(width, height);
}

void StatisticsWindow::applyColors() {
    const QColor secondary = fadedText(kSecondaryTone);
    for (std::size_t column = 1; column < headers_.size(); ++column)
        setTextColor(*headers_[column], secondary);
}

void StatisticsWindow::closeEvent(QCloseEvent* event) {
    if (closed)
        closed();
    event->accept(); // a top-level widget without WA_DeleteOnClose is only hidden
}

void StatisticsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QWidget::changeEvent(event);
}

} // namespace morvane
