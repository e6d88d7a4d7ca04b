#pragma once

#include <QColor>
#include <QWidget>

namespace morvane {

// The hold meter: a rounded track with a rounded fill that never gets narrower than it is high,
// so a barely started hold still shows a full cap.
class MeterBar : public QWidget {
public:
    explicit MeterBar(QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return value_; }
    void setTint(const QColor& tint);
    QColor tint() const { return tint_; }
    void setTrackColor(const QColor& track);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_ = 0;
    QColor tint_{52, 199, 89};
    QColor track_{0, 0, 0, 36};
};

} // namespace morvane
