#include "qt/UpdateProgressWindow.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "update/UpdateProgress.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

using namespace morvane;
using test::click;

namespace {

// A controller with a real window; `window` stays owned by the controller.
struct Scene {
    Scene() {
        test::qtTestApp<QApplication>();
        auto view = std::make_unique<UpdateProgressWindow>();
        window = view.get();
        progress = std::make_unique<UpdateProgress>("1.5.0", std::move(view));
    }

    UpdateProgressWindow* window = nullptr;
    std::unique_ptr<UpdateProgress> progress;
};

} // namespace

TEST(UpdateProgressWindowTest, ShowsTheLayoutFlippedToTopLeftOrigin) {
    Scene s;
    s.progress->show();
    ASSERT_TRUE(test::waitUntil(
        "the window is shown", [&] { return s.window->isVisible(); }, test::qtEvents()));

    EXPECT_EQ(s.window->windowTitle(), QStringLiteral("Updating Morvane"));
    const Qt::WindowFlags flags = s.window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(s.window->size(), QSize(340, 120));
    EXPECT_EQ(s.window->minimumSize(), s.window->maximumSize());

    EXPECT_EQ(s.window->label()->geometry(), QRect(20, 22, 300, 18));
    EXPECT_EQ(s.window->label()->text(), QStringLiteral("Downloading Morvane 1.5.0\u2026"));
    EXPECT_EQ(s.window->bar()->geometry(), QRect(20, 52, 300, 12));
    EXPECT_EQ(s.window->bar()->minimum(), 0);
    EXPECT_EQ(s.window->bar()->maximum(), UpdateProgressWindow::kBarSteps);
    EXPECT_EQ(s.window->bar()->value(), 0);
    EXPECT_EQ(s.window->cancelButton()->geometry(), QRect(230, 78, 90, 30));
    EXPECT_EQ(s.window->cancelButton()->text(), QStringLiteral("Cancel"));

    // Fractions map onto the bar's steps; values outside 0…1 are pinned, not dropped.
    const struct {
        double fraction;
        int value;
    } steps[] = {{0.5, 500}, {0.2504, 250}, {1.7, 1000}, {-0.3, 0}};
    for (const auto& step : steps) {
        s.progress->setFraction(step.fraction);
        EXPECT_EQ(s.window->bar()->value(), step.value) << step.fraction;
        EXPECT_EQ(s.progress->fraction(), step.fraction);
    }
    s.progress->setLabel("Checking the download\u2026");
    EXPECT_EQ(s.window->label()->text(), QStringLiteral("Checking the download\u2026"));

    // Closing hides the window; it stays in memory for the controller.
    s.progress->close();
    EXPECT_FALSE(s.progress->isOpen());
    EXPECT_FALSE(s.window->isVisible());
    EXPECT_FALSE(s.progress->cancelled());
}

TEST(UpdateProgressWindowTest, CancelClickReachesTheController) {
    Scene s;
    int cancels = 0;
    bool openDuringCancel = false;
    s.progress->onCancel = [&] {
        ++cancels;
        openDuringCancel = s.window->isVisible();
    };
    s.progress->show();
    ASSERT_TRUE(test::waitUntil(
        "the window is shown", [&] { return s.window->isVisible(); }, test::qtEvents()));
    EXPECT_FALSE(s.progress->cancelled());

    click(s.window->cancelButton());

    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(openDuringCancel); // the download is cancelled before the window goes
    EXPECT_TRUE(s.progress->cancelled());
    EXPECT_FALSE(s.progress->isOpen());
    EXPECT_FALSE(s.window->isVisible());
}

TEST(UpdateProgressWindowTest, ControllerWithoutViewKeepsItsState) {
    UpdateProgress progress("2.0", nullptr);
    EXPECT_EQ(progress.label(), "Downloading Morvane 2.0\u2026");
    EXPECT_EQ(progress.fraction(), 0);
    progress.show();
    EXPECT_TRUE(progress.isOpen());
    progress.setFraction(0.25);
    progress.setLabel("Restarting Morvane\u2026");
    EXPECT_EQ(progress.fraction(), 0.25);
    EXPECT_EQ(progress.label(), "Restarting Morvane\u2026");
    progress.cancelTapped(); // no onCancel set
    EXPECT_TRUE(progress.cancelled());
    EXPECT_FALSE(progress.isOpen());
}
