#include "qt/windows/AboutWindow.h"

#include "QtTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace morvane;

namespace {

TEST(AboutWindowTest, PutsEachTextWhereTheLayoutSaysAndTheButtonsReachTheController) {
    test::qtTestApp<QApplication>();
    AboutWindow window;
    AboutContent content;
    content.version = "Version 1.4.2";
    content.linkTitle = "www.morvane.example/morvane";
    content.shareEnabled = true;
    window.show(content);
    int links = 0, shares = 0;
    window.linkPressed = [&] { ++links; };
    window.sharePressed = [&] { ++shares; };

    EXPECT_EQ(window.size(), QSize(320, 262));
    EXPECT_EQ(window.windowTitle(), "About Morvane");
    EXPECT_EQ(window.nameLabel()->text(), "Morvane");
    EXPECT_EQ(window.nameLabel()->geometry(), QRect(0, 106, 320, 22));
    EXPECT_EQ(window.versionLabel()->text(), "Version 1.4.2");
    EXPECT_EQ(window.versionLabel()->geometry(), QRect(0, 132, 320, 16));
    EXPECT_EQ(window.makerLabel()->text(), "Made by Ostelle");
    EXPECT_EQ(window.makerLabel()->geometry(), QRect(0, 164, 320, 16));
    EXPECT_EQ(window.shareButton()->geometry(), QRect(80, 216, 160, 28));
    // The link is centred on the window and wide enough for its address.
    const QRect link = window.linkButton()->geometry();
    EXPECT_NEAR(link.x() + link.width() / 2.0, 160, 1);
    EXPECT_GE(link.width(), window.linkButton()->sizeHint().width());
    EXPECT_EQ(window.linkButton()->text(), "www.morvane.example/morvane");

    window.linkButton()->click();
    window.shareButton()->click();
    EXPECT_EQ(links, 1);
    EXPECT_EQ(shares, 1);

    content.linkTitle.clear();
    content.shareEnabled = false;
    content.shareTitle = "Copied \u2713";
    window.show(content);
    EXPECT_TRUE(window.linkButton()->isHidden());
    EXPECT_FALSE(window.shareButton()->isEnabled());
    EXPECT_EQ(window.shareButton()->text(), "Copied \u2713");
}

} // namespace
