#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace morvane {

// How strongly the banner is tinted: fill and outline opacity of the orange.
struct BannerLook {
    double fillAlpha = 0.18;
    double strokeAlpha = 0.7;
};

// A notice on a rounded orange background: a fixed width, and as high as its wrapped text.
class Banner : public QWidget {
    Q_OBJECT

public:
    Banner(int width, BannerLook look, QWidget* parent = nullptr);

    void setText(const QString& text);
    QLabel* label() const { return label_; }
    // The orange of the palette in force: the dark one is brighter.
    QColor orange() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BannerLook look_;
    QLabel* label_;
};

} // namespace morvane
