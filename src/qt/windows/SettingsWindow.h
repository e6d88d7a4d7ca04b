#pragma once

#include "qt/windows/Banner.h"
#include "ui/SettingsView.h"

#include <QWidget>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;
class QTabWidget;
class QVBoxLayout;

namespace morvane {

// The Settings window: the banner, one tab per page with its two-column form, and the footer,
// 520 wide and as high as its content. Closing only hides it; the widgets are built once.
class SettingsWindow : public QWidget, public SettingsView {
public:
    static constexpr int kContentWidth = 520;
    static constexpr int kInnerWidth = 480;
    // What the tab view adds around a page: its tab bar and the margins above and below.
    static constexpr int kTabChrome = 76;
    static constexpr int kPageTop = 20;
    static constexpr int kLabelColumn = 120;
    static constexpr int kNoteWidth = 290;

    explicit SettingsWindow(BannerLook bannerLook = {});
    ~SettingsWindow() override;

    bool isVisible() const override;
    void present(bool center) override;
    void build(const SettingsLayout& layout, const SettingsControls& controls) override;
    void update(const SettingsControls& controls) override;

    // For tests and screenshots: a control's widget (null when it is not in the layout), the
    // tab view, a page's form, and the page heights measured at build.
    QWidget* widget(SettingsControl control) const;
    QTabWidget* tabs() const { return tabs_; }
    QGridLayout* form(int page) const;
    const std::vector<int>& pageHeights() const { return heights_; }
    // The slider's integer step for a value and back, over the control's tick marks.
    static int sliderStep(const ControlState& slider, double value);
    static double sliderValue(const ControlState& slider, int step);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeControl(SettingsControl control, const ControlState& state);
    QWidget* makePage(const SettingsPage& page, QGridLayout*& grid);
    QWidget* makeFooter(const SettingsLayout& layout);
    void labelRow(QLabel& rowLabel, const FormRow& row);
    void apply(SettingsControl control, const ControlState& state);
    void applyColors();
    void pageSelected(int index);
    void fitHeight();

    BannerLook bannerLook_;
    QVBoxLayout* root_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    std::vector<QGridLayout*> forms_;
    std::vector<int> heights_;
    std::vector<std::string> pageTitles_;
    std::map<SettingsControl, QWidget*> widgets_;
    // The buttons a text of their row describes.
    std::map<SettingsControl, QLabel*> described_;
    // The notes and the credit, with how much of the text colour each keeps.
    std::vector<std::pair<QLabel*, double>> faded_;
    // The last state of every control: the slider's mapping and the colours need it again.
    SettingsControls states_;
    bool built_ = false;
};

} // namespace morvane
