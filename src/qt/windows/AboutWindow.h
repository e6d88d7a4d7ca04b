#pragma once

#include "ui/About.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace morvane {

// The About window: 320 × 262, the program's icon, name, version and maker, the product page
// link and the "Copy Share Link" button at fixed places. Closing only hides it.
class AboutWindow : public QWidget, public AboutView {
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 262;

    AboutWindow();
    ~AboutWindow() override;

    bool isVisible() const override;
    void present(bool center) override;
    void show(const AboutContent& content) override;

    // For tests and screenshots.
    QLabel* nameLabel() const { return name_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* makerLabel() const { return maker_; }
    QPushButton* linkButton() const { return link_; }
    QPushButton* shareButton() const { return share_; }

private:
    QLabel* icon_;
    QLabel* name_;
    QLabel* version_;
    QLabel* maker_;
    QPushButton* link_;
    QPushButton* share_;
};

} // namespace morvane
