#pragma once

#include "update/UpdateProgress.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morvane {

// The "Updating Morvane" window: a titled window without close or minimise buttons, 340 × 120,
// with the label, a determinate bar and a Cancel button. Closing only hides it.
class UpdateProgressWindow : public QWidget, public UpdateProgressView {
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 120;
    // The bar's steps for the fraction 0…1.
    static constexpr int kBarSteps = 1000;

    UpdateProgressWindow();
    ~UpdateProgressWindow() override;

    void show(const std::string& title, const std::string& label, double fraction) override;
    void setLabel(const std::string& label) override;
    void setFraction(double fraction) override;
    void close() override;

    // The subviews, for tests.
    QLabel* label() const { return label_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
};

} // namespace morvane
