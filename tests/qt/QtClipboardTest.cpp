#include "qt/QtClipboard.h"

#include "QtTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace morvane;

namespace {

TEST(QtClipboardTest, TextGoesThroughTheDesktopsClipboardUnchanged) {
    test::qtTestApp<QGuiApplication>();
    QtClipboard clipboard;
    for (const std::string text :
         {"https://example.org/share?ref=1", "Grüße ⌘Q\nzwei Zeilen", " "}) {
        clipboard.setText(text);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
        EXPECT_EQ(clipboard.text(), text);
    }
    // What another program put there is read too, and a clipboard without text has none.
    QGuiApplication::clipboard()->setText("from elsewhere");
    EXPECT_EQ(clipboard.text(), "from elsewhere");
    auto* image = new QMimeData;
    image->setData("image/png", QByteArray("\x89PNG", 4));
    QGuiApplication::clipboard()->setMimeData(image);
    EXPECT_EQ(clipboard.text(), std::nullopt);
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(clipboard.text(), std::nullopt);
}

} // namespace
