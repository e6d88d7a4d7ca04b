#include "qt/QtUrls.h"

#include "QtTestSupport.h"
#include "platform/linux/Unavailable.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>
#include <vector>

using namespace morvane;

namespace {

// Stands in for the browser: Qt hands it the addresses it would have given the desktop.
class Browser : public QObject {
    Q_OBJECT
public:
    std::vector<std::string> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

TEST(QtUrlWorkspaceTest, OnlyWebAddressesReachTheBrowser) {
    test::qtTestApp<QGuiApplication>();
    Browser browser;
    QDesktopServices::setUrlHandler("http", &browser, "open");
    QDesktopServices::setUrlHandler("https", &browser, "open");
    unavailable::NoWorkspace inner;
    QtUrlWorkspace workspace(inner);

    struct Case {
        const char* url;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/privacy", true},
        {"http://example.org/notes?v=1.2#top", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {"ftp://example.org/file", false},
        {"https://", false},
        {"https:relative/path", false},
        {"", false},
        {"not an address", false},
    };
    for (const Case& c : cases) {
        browser.opened.clear();
        EXPECT_EQ(workspace.openURL(c.url), c.opens) << c.url;
        EXPECT_EQ(browser.opened.size(), c.opens ? 1u : 0u) << c.url;
    }
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
}

TEST(QtUrlWorkspaceTest, TheProgramsOwnHelpPageOpensAndNoOtherFile) {
    test::qtTestApp<QGuiApplication>();
    Browser browser;
    QDesktopServices::setUrlHandler("file", &browser, "open");
    unavailable::NoWorkspace inner;
    const std::string page = "file:///usr/share/doc/morvane/README%20copy.md#sessions";
    QtUrlWorkspace workspace(inner, page);
    EXPECT_TRUE(workspace.openURL(page));
    EXPECT_FALSE(workspace.openURL("file:///etc/passwd"));
    EXPECT_FALSE(workspace.openURL("file:///usr/share/doc/morvane/README%20copy.md"));
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], "file:///usr/share/doc/morvane/README copy.md#sessions");
    QDesktopServices::unsetUrlHandler("file");
}

} // namespace

#include "QtUrlsTest.moc"
