#include "qt/AppIcon.h"

#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morvane;

namespace {

TEST(AppIconTest, ASessionWithoutAThemeTakesAnInstalledFullOne) {
    test::qtTestApp<QApplication>();
    QTemporaryDir first, second;
    const auto install = [](const QTemporaryDir& dir, const char* theme) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(QLatin1String(theme)));
        QFile index(dir.filePath(QLatin1String(theme) + QStringLiteral("/index.theme")));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    };
    install(first, "hicolor");
    install(first, "breeze");
    install(second, "Adwaita");
    // A folder named like a theme without its index is no theme.
    QTemporaryDir empty;
    ASSERT_TRUE(QDir(empty.path()).mkpath(QStringLiteral("Adwaita")));

    const QStringList both{first.path(), second.path()};
    const struct {
        const char* name;
        QString current;
        QStringList paths;
        QString expected;
    } cases[] = {
        {"no theme: Adwaita first wherever it is", "", both, "Adwaita"},
        {"only the base theme", "hicolor", both, "Adwaita"},
        {"the next one when Adwaita is missing", "", {first.path()}, "breeze"},
        {"the desktop's own theme stays", "Papirus", both, ""},
        {"nothing installed", "", {empty.path()}, ""},
        {"no search paths", "", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fallbackIconTheme(c.current, c.paths), c.expected) << c.name;
}

} // namespace
