#pragma once

#include "ui/AppRules.h"

#include <QWidget>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace morvane {

// The App Rules window: 600 × 470, the subtitle, the "Protect:" row once the controller offers
// it, one row per application in a scroll view that fills from the top, and "Add App…" at the
// bottom left. Closing only hides it.
class AppRulesWindow : public QWidget, public AppListView {
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 470;

    AppRulesWindow();
    ~AppRulesWindow() override;

    bool isVisible() const override;
    void present(bool center) override;
    void show(const AppListContent& content) override;
    // A modal file dialog for desktop entries, accepting with "Add".
    std::optional<std::string> chooseApplication(const std::string& folder) override;

    // For tests and screenshots.
    struct Row {
        QWidget* row;
        QLabel* icon;
        QLabel* name;
        QComboBox* rule;
        QComboBox* idle; // null without the idle column
    };
    const std::vector<Row>& rows() const { return rows_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* protectRow() const { return protectRow_; }
    QComboBox* protectBox() const { return protectBox_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* list() const { return list_; }
    QPushButton* addButton() const { return add_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void makeRows(const AppListContent& content);
    void applyColors();
    void chainTabs();

    QLabel* subtitle_;
    QSpacerItem* protectGap_;
    QWidget* protectRow_;
    QComboBox* protectBox_;
    QSpacerItem* scrollGap_;
    QScrollArea* scroll_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QPushButton* add_;
    QVBoxLayout* root_;
    std::vector<Row> rows_;
};

} // namespace morvane
