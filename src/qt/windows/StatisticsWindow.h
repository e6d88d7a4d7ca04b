#pragma once

#include "ui/Statistics.h"

#include <QWidget>
#include <array>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace morvane {

// The Statistics window: a grid of counters under "Today", "This period" and "All time", the
// period's and the all-time count's start, the automatic-period pop-up and the two buttons, 540
// wide and as tall as its content. Closing only hides it.
class StatisticsWindow : public QWidget, public StatsView {
public:
    static constexpr int kWidth = 540;

    StatisticsWindow();
    ~StatisticsWindow() override;

    bool isVisible() const override;
    void present(bool center) override;
    void show(const StatsContent& content) override;

    // For tests and screenshots. Column 0 is the row title, 1 to 3 today, the period, all time.
    QGridLayout* grid() const { return grid_; }
    QLabel* header(int column) const { return headers_.at(static_cast<std::size_t>(column)); }
    QLabel* cell(int row, int column) const;
    QLabel* periodInfoLabel() const { return periodInfo_; }
    QLabel* allInfoLabel() const { return allInfo_; }
    QLabel* autoLabel() const { return autoLabel_; }
    QComboBox* autoBox() const { return autoBox_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* copyButton() const { return copy_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The grid's rows, made again when the number of counters changes.
    void makeRows(std::size_t count);
    void applyColors();
    // 540 wide, or wider when a number needs it, and as tall as the content at that width.
    void fitToContent();

    QGridLayout* grid_;
    std::array<QLabel*, 4> headers_{};
    struct Row {
        QLabel* title;
        std::array<QLabel*, 3> numbers;
    };
    std::vector<Row> rows_;
    QLabel* periodInfo_;
    QLabel* allInfo_;
    QLabel* autoLabel_;
    QComboBox* autoBox_;
    QPushButton* reset_;
    QPushButton* copy_;
};

} // namespace morvane
