#pragma once

#include "hud/HudView.h"

#include <QIcon>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

namespace morvane {

class MeterBar;

// The HUD's floating panel: 330 × 96, frameless, above every window, never focused and
// transparent to the mouse. It draws what the HUD model applies and converts between the
// model's lower-left coordinates and Qt's top-left ones.
class HudPanel : public QWidget, public HudView {
public:
    // Whether a compositing manager blends the panel with what lies below it; `detect` asks the
    // X server each time the panel comes to the front.
    enum class Compositing { detect, present, absent };

    explicit HudPanel(Compositing compositing = Compositing::detect);
    ~HudPanel() override;

    void apply(const HudState& state) override;
    std::vector<HudRect> screens() const override;
    HudPoint pointer() const override;

    // The subviews and the palette, for tests.
    QLabel* iconView() const { return icon_; }
    QLabel* label() const { return label_; }
    MeterBar* bar() const { return bar_; }
    QLabel* timeLabel() const { return timeLabel_; }
    QLabel* pctLabel() const { return pctLabel_; }
    bool composited() const { return composited_; }
    QColor color(HudColor color) const;

    // True when a compositing manager owns the screen's _NET_WM_CM_S<n> selection, and on
    // platforms other than X11 (Wayland always composites; offscreen keeps the alpha).
    static bool compositorRunning();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The appearance is applied after the panel is made, and may change while the program runs.
    void changeEvent(QEvent* event) override;

private:
    void applyText(QLabel* view, const HudText& text, const HudText* before);
    void applyIcon(const HudImage& image, const HudImage* before);
    void applyAlpha(const HudState& state);
    void updateCompositing();
    double flipReference() const;

    Compositing compositing_;
    bool composited_ = true;
    bool dark_ = false;
    bool applied_ = false;
    HudState state_;
    double fadeTarget_ = -1;
    QPropertyAnimation* fade_;
    QLabel* icon_ = nullptr;
    QLabel* label_ = nullptr;
    MeterBar* bar_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QLabel* pctLabel_ = nullptr;
};

} // namespace morvane
