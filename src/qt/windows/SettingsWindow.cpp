#include "qt/windows/SettingsWindow.h"

#include "qt/QtScreens.h"
#include "qt/WindowPlacement.h"
#include "qt/windows/DialogKeys.h"
#include "qt/windows/WindowStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

constexpr int kRootSpacing = 14;
constexpr int kInsetTop = 16;
constexpr int kInsetSide = 20;
constexpr int kInsetBottom = 16;
constexpr int kRowGap = 14;
constexpr int kNoteGap = 4;
constexpr int kColumnGap = 12;
constexpr int kControlGap = 8;
// Used while a slider has no tick marks to snap to.
constexpr int kContinuousSteps = 1000;

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// The status colours are darker on a light window and brighter on a dark one, so that text in
// them keeps a readable contrast on both.
QColor textColor(TextColor role) {
    const bool dark = qtDarkAppearance();
    const QPalette palette = QGuiApplication::palette();
    switch (role) {
    case TextColor::label:
        return palette.color(QPalette::Active, QPalette::WindowText);
    case TextColor::secondary:
        return fadedText(kSecondaryTone);
    case TextColor::disabled:
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    case TextColor::red:
        return dark ? QColor(255, 105, 97) : QColor(197, 15, 31);
    case TextColor::orange:
        return dark ? QColor(255, 179, 64) : QColor(160, 70, 0);
    case TextColor::green:
        return dark ? QColor(50, 215, 75) : QColor(16, 115, 40);
    }
    return palette.color(QPalette::WindowText);
}

// The height a widget's layout wants at its own fitting width, wrapped texts included.
int fittingHeight(const QWidget& widget) {
    const QLayout* layout = widget.layout();
    if (layout == nullptr)
        return widget.sizeHint().height();
    if (layout->hasHeightForWidth())
        return layout->totalHeightForWidth(layout->totalSizeHint().width());
    return layout->totalSizeHint().height();
}

} // namespace

SettingsWindow::SettingsWindow(BannerLook bannerLook)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      bannerLook_(bannerLook) {
    resize(kContentWidth, 400);
    useDialogKeys(*this);
}

SettingsWindow::~SettingsWindow() = default;

bool SettingsWindow::isVisible() const {
    return QWidget::isVisible();
}

void SettingsWindow::present(bool center) {
    showInFront(*this, center);
}

void SettingsWindow::build(const SettingsLayout& layout, const SettingsControls& controls) {
    if (built_)
        return;
    built_ = true;
    states_ = controls;
    setWindowTitle(text(layout.title));

    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(kInsetSide, kInsetTop, kInsetSide, kInsetBottom);
    root_->setSpacing(kRootSpacing);

    // A banner goes above the tabs; it is the one kind of control that no row holds.
    for (const auto& [control, state] : controls)
        if (state.kind == ControlKind::banner)
            root_->addWidget(makeControl(control, state), 0, Qt::AlignLeft);

    tabs_ = new QTabWidget(this);
    for (const SettingsPage& page : layout.pages) {
        QGridLayout* grid = nullptr;
        QWidget* container = makePage(page, grid);
        forms_.push_back(grid);
        pageTitles_.push_back(page.title);
        heights_.push_back(fittingHeight(*grid->parentWidget()));
        tabs_->addTab(container, plainTitle(page.title));
    }
    const int first = heights_.empty() ? 0 : heights_.front();
    tabs_->setFixedSize(kInnerWidth, first + kTabChrome);
    root_->addWidget(tabs_, 0, Qt::AlignLeft);
    // Connected once the pages are in, so that adding the first one is no selection.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { pageSelected(index); });

    root_->addWidget(makeFooter(layout), 0, Qt::AlignLeft);
    update(controls);
}

QWidget* SettingsWindow::makePage(const SettingsPage& page, QGridLayout*& grid) {
    auto* container = new QWidget;
    auto* column = new QVBoxLayout(container);
    column->setContentsMargins(0, kPageTop, 0, 0);
    column->setSpacing(0);
    auto* form = new QWidget(container);
    grid = new QGridLayout(form);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kColumnGap);
    grid->setVerticalSpacing(0);
    grid->setColumnMinimumWidth(0, kLabelColumn);
    column->addWidget(form, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);

    int at = 0;
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const FormRow& row = page.rows[i];
        // The gaps are rows of their own, so form rows stand apart and a note hugs its row.
        if (i > 0)
            grid->addItem(new QSpacerItem(0, kRowGap, QSizePolicy::Fixed, QSizePolicy::Fixed), at++,
                          0);
        auto* label = new QLabel(text(row.label), form);
        label->setTextFormat(Qt::PlainText);
        // The label fills the column and sets its text at the right, empty or not.
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, at, 0);

        // The controls are the label's siblings, as a screen reader's label relation needs.
        if (row.controls.size() == 1) {
            grid->addWidget(makeControl(row.controls.front(), states_[row.controls.front()]), at, 1,
                            Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            auto* line = new QHBoxLayout;
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(kControlGap);
            grid->addLayout(line, at, 1, Qt::AlignLeft | Qt::AlignVCenter);
            for (const SettingsControl control : row.controls)
                line->addWidget(makeControl(control, states_[control]));
        }
        at++;
        labelRow(*label, row);

        if (row.note) {
            grid->addItem(new QSpacerItem(0, kNoteGap, QSizePolicy::Fixed, QSizePolicy::Fixed),
                          at++, 0);
            auto* note = new QLabel(text(*row.note), form);
            note->setTextFormat(Qt::PlainText);
            note->setWordWrap(true);
            note->setMaximumWidth(kNoteWidth);
            note->setFont(sizedFont(11));
            faded_.emplace_back(note, kSecondaryTone);
            grid->addWidget(note, at++, 1, Qt::AlignLeft | Qt::AlignTop);
        }
    }
    return container;
}

// A screen reader hears a row as a sighted user reads it: the row's label names its first
// control, and a text inside the row names the pop-up after it or describes the button after it
// (the permission status before Grant Access). Controls without a title of their own are named
// after their label, unless the controller names them better.
void SettingsWindow::labelRow(QLabel& rowLabel, const FormRow& row) {
    QLabel* naming = &rowLabel;
    for (const SettingsControl control : row.controls) {
        QWidget* w = widget(control);
        const ControlState& state = states_[control];
        if (state.kind == ControlKind::label) {
            naming = static_cast<QLabel*>(w);
            continue;
        }
        const bool titled =
            state.kind == ControlKind::button || state.kind == ControlKind::checkbox;
        if (naming != nullptr && naming != &rowLabel && titled) {
            described_[control] = naming;
        } else if (naming != nullptr) {
            naming->setBuddy(w);
            QString name =
                state.accessibleName.empty() ? naming->text() : text(state.accessibleName);
            if (name.endsWith(QLatin1Char(':')))
                name.chop(1);
            if (!titled && !name.isEmpty()) {
                w->setAccessibleName(name);
                // The label relation is how a screen reader names a pop-up here.
                naming->setAccessibleName(name);
            }
        }
        naming = nullptr;
    }
}

QWidget* SettingsWindow::makeFooter(const SettingsLayout& layout) {
    auto* footer = new QWidget(this);
    footer->setFixedWidth(kInnerWidth);
    auto* line = new QHBoxLayout(footer);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kControlGap);
    for (const SettingsControl control : layout.footerButtons)
        line->addWidget(makeControl(control, states_[control]));
    line->addStretch(1);
    auto* credit = new QLabel(text(layout.credit), footer);
    credit->setTextFormat(Qt::PlainText);
    credit->setFont(sizedFont(11));
    faded_.emplace_back(credit, kTertiaryTone);
    line->addWidget(credit);
    return footer;
}

QWidget* SettingsWindow::makeControl(SettingsControl control, const ControlState& state) {
    QWidget* made = nullptr;
    switch (state.kind) {
    case ControlKind::banner:
        made = new Banner(kInnerWidth, bannerLook_);
        break;
    case ControlKind::label: {
        auto* label = new QLabel;
        label->setTextFormat(Qt::PlainText);
        // The permission line may name the shortcuts another program holds: it wraps rather
        // than run out of the window.
        label->setWordWrap(control == SettingsControl::status);
        made = label;
        break;
    }
    case ControlKind::button: {
        auto* button = new QPushButton;
        connect(button, &QPushButton::clicked, this, [this, control] {
            if (pressed)
                pressed(control);
        });
        made = button;
        break;
    }
    case ControlKind::checkbox: {
        auto* box = new QCheckBox;
        // clicked comes from the user only; toggled would also come from update().
        connect(box, &QCheckBox::clicked, this, [this, control](bool on) {
            if (toggled)
                toggled(control, on);
        });
        made = box;
        break;
    }
    case ControlKind::popUp: {
        auto* box = new QComboBox;
        connect(box, &QComboBox::activated, this, [this, control](int index) {
            if (selected)
                selected(control, index);
        });
        made = box;
        break;
    }
    case ControlKind::slider: {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(1);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        // A drag reports where it ends, not every step on the way: each report writes every
        // setting.
        slider->setTracking(false);
        connect(slider, &QSlider::valueChanged, this, [this, control](int step) {
            if (slid)
                slid(sliderValue(states_[control], step));
        });
        made = slider;
        break;
    }
    }
    // Every control takes the focus from Tab whatever the style's habit (some leave buttons out).
    if (state.kind == ControlKind::button || state.kind == ControlKind::checkbox ||
        state.kind == ControlKind::slider)
        made->setFocusPolicy(Qt::StrongFocus);
    widgets_[control] = made;
    apply(control, state);
    return made;
}

void SettingsWindow::update(const SettingsControls& controls) {
    for (const auto& [control, state] : controls) {
        states_[control] = state;
        if (widgets_.count(control) > 0)
            apply(control, state);
    }
    if (built_) {
        for (const auto& [control, state] : controls)
            if (QWidget* w = widget(control))
                w->setVisible(!state.hidden);
        for (const auto& [control, label] : described_)
            widget(control)->setAccessibleDescription(label->text());
        fitHeight();
    }
}

void SettingsWindow::apply(SettingsControl control, const ControlState& state) {
    QWidget* w = widgets_.at(control);
    const QSignalBlocker quiet(w);
    switch (state.kind) {
    case ControlKind::banner:
        static_cast<Banner*>(w)->setText(text(state.title));
        w->setAccessibleName(text(state.title));
        break;
    case ControlKind::label: {
        auto* label = static_cast<QLabel*>(w);
        label->setText(text(state.title));
        if (state.monospacedDigits)
            label->setFont(digitFont(13));
        setTextColor(*label, textColor(state.color));
        break;
    }
    case ControlKind::button:
        static_cast<QPushButton*>(w)->setText(plainTitle(state.title));
        break;
    case ControlKind::checkbox: {
        auto* box = static_cast<QCheckBox*>(w);
        box->setText(plainTitle(state.title));
        box->setChecked(state.on);
        break;
    }
    case ControlKind::popUp: {
        auto* box = static_cast<QComboBox*>(w);
        QStringList items;
        for (const std::string& item : state.items)
            items.push_back(text(item));
        bool same = box->count() == items.size();
        for (int i = 0; same && i < items.size(); ++i)
            same = box->itemText(i) == items[i];
        if (!same) {
            box->clear();
            box->addItems(items);
        }
        box->setCurrentIndex(state.selected < box->count() ? state.selected : -1);
        break;
    }
    case ControlKind::slider: {
        auto* slider = static_cast<QSlider*>(w);
        slider->setRange(0, sliderStep(state, state.maximum));
        slider->setValue(sliderStep(state, state.value));
        break;
    }
    }
    if (state.width > 0)
        w->setFixedWidth(static_cast<int>(std::lround(state.width)));
    w->setEnabled(state.enabled);
}

void SettingsWindow::applyColors() {
    for (const auto& [control, state] : states_)
        if (state.kind == ControlKind::label)
            if (auto* label = qobject_cast<QLabel*>(widget(control)))
                setTextColor(*label, textColor(state.color));
    for (const auto& [label, tone] : faded_)
        setTextColor(*label, fadedText(tone));
}

int SettingsWindow::sliderStep(const ControlState& slider, double value) {
    const double span = slider.maximum - slider.minimum;
    if (!(span > 0))
        return 0;
    const int steps = slider.tickMarks >= 2 ? slider.tickMarks - 1 : kContinuousSteps;
    const double step = (value - slider.minimum) / span * steps;
    if (!std::isfinite(step))
        return 0;
    return static_cast<int>(std::lround(std::clamp(step, 0.0, static_cast<double>(steps))));
}

double SettingsWindow::sliderValue(const ControlState& slider, int step) {
    const int steps = slider.tickMarks >= 2 ? slider.tickMarks - 1 : kContinuousSteps;
    return slider.minimum + (slider.maximum - slider.minimum) * step / steps;
}

QWidget* SettingsWindow::widget(SettingsControl control) const {
    const auto found = widgets_.find(control);
    return found == widgets_.end() ? nullptr : found->second;
}

QGridLayout* SettingsWindow::form(int page) const {
    return page >= 0 && page < static_cast<int>(forms_.size()) ? forms_[page] : nullptr;
}

void SettingsWindow::pageSelected(int index) {
    if (index >= 0 && index < static_cast<int>(heights_.size())) {
        tabs_->setFixedHeight(heights_[index] + kTabChrome);
        fitHeight();
    }
    if (tabSelected)
        tabSelected(index >= 0 && index < static_cast<int>(pageTitles_.size()) ? pageTitles_[index]
                                                                               : std::string());
}

// The window is as wide as the content and as high as the laid-out root: the banner, the tab
// view at its current height and the footer.
void SettingsWindow::fitHeight() {
    root_->invalidate();
    const int height = root_->hasHeightForWidth() ? root_->totalHeightForWidth(kContentWidth)
                                                  : root_->totalSizeHint().height();
    setFixedSize(kContentWidth, height);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    event->accept(); // a top-level widget without WA_DeleteOnClose is only hidden
}

void SettingsWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QWidget::changeEvent(event);
}

} // namespace morvane
