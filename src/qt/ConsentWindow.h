#pragma once

#include "diag/ConsentController.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace morvane {

// The consent window: titled and closable only, 400 × 250, with the application icon, the
// message, the privacy link and the Disagree and Agree buttons. Closing only hides it, and only
// when the controller allows it.
class ConsentWindow : public QWidget, public ConsentView {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 250;
    static constexpr int kIconSize = 64;

    ConsentWindow();
    ~ConsentWindow() override;

    void show(const std::string& title, const std::string& message,
              const std::string& linkTitle) override;
    void hide() override;

    // The subviews, for tests.
    QLabel* iconView() const { return icon_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* linkButton() const { return link_; }
    QPushButton* disagreeButton() const { return disagree_; }
    QPushButton* agreeButton() const { return agree_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fitLink(const QString& title);

    QLabel* icon_;
    QLabel* message_;
    QPushButton* link_;
    QPushButton* disagree_;
    QPushButton* agree_;
};

} // namespace morvane
