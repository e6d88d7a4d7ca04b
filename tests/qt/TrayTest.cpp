#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/tray/TrayHostWatch.h"
#include "qt/tray/TrayIcons.h"
#include "qt/tray/TrayItem.h"
#include "qt/tray/TrayMenu.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QWidgetAction>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;

namespace {

MenuItem item(std::string title, MenuCommand command = MenuCommand::none) {
    MenuItem m;
    m.title = std::move(title);
    m.command = command;
    return m;
}

MenuItem header() {
    MenuItem m;
    m.kind = MenuItem::Kind::header;
    m.enabled = false;
    return m;
}

// A status menu as the controller gives it: every kind of item the view has to show.
std::vector<MenuItem> statusMenuModel() {
    MenuItem stats = item("\U0001F6E1 12 accidental quits blocked \u00B7 3 today");
    stats.enabled = false;
    MenuItem toggle = item("Protect \u2318Q", MenuCommand::toggleEnabled);
    toggle.checked = true;
    MenuItem pause = item("Pause Protection");
    for (const auto& [title, tag] : {std::pair{"For 15 minutes", 15}, {"For 1 hour", 60}}) {
        MenuItem p = item(title, MenuCommand::pauseFor);
        p.tag = tag;
        pause.submenu.push_back(p);
    }
    pause.submenu.push_back(MenuItem::separator());
    MenuItem resume = item("Resume Now", MenuCommand::resumeNow);
    resume.hidden = true;
    pause.submenu.push_back(resume);
    MenuItem recent = item("Recently Quit");
    MenuItem reopen = item("Reopen Notes", MenuCommand::reopenRecent);
    reopen.path = "/usr/share/applications/notes.desktop";
    recent.submenu = {reopen};
    MenuItem undo = item("Undo Quit", MenuCommand::undoQuit);
    undo.hidden = true;
    undo.keyEquivalent = "z";
    undo.keyModifiers = Mod::option | Mod::command;
    MenuItem settings = item("Settings\u2026", MenuCommand::openSettings);
    settings.keyEquivalent = ",";
    settings.keyModifiers = Mod::command;
    return {
        header(), stats, MenuItem::separator(), toggle,   pause,
        recent,   undo,  MenuItem::separator(), settings, item("Quit Morvane", MenuCommand::quit)};
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

struct Scene {
    Scene() {
        tray.chosen = [this](const MenuItem& m) { chosen.push_back(m); };
    }
    QApplication& app = test::qtTestApp<QApplication>();
    TrayItem tray;
    std::vector<MenuItem> chosen;
};

// What a menu shows, one line per action: separators as "-", submenus indented.
void describe(const QMenu& menu, const std::string& indent, std::vector<std::string>& out) {
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out.push_back(indent + "-");
            continue;
        }
        std::string line = indent + a->text().toStdString();
        if (!a->isEnabled() && a->isVisible()) // a hidden action always reads as disabled
            line += " [disabled]";
        if (!a->isVisible())
            line += " [hidden]";
        if (a->isCheckable())
            line += a->isChecked() ? " [checked]" : " [unchecked]";
        if (!a->shortcut().isEmpty())
            line += " [" + a->shortcut().toString().toStdString() + "]";
        out.push_back(line);
        if (a->menu())
            describe(*a->menu(), indent + "  ", out);
    }
}

std::vector<std::string> describe(const QMenu& menu) {
    std::vector<std::string> out;
    describe(menu, "", out);
    return out;
}

QAction* findAction(const QMenu& menu, const QString& title) {
    for (QAction* a : menu.actions()) {
        if (a->text() == title)
            return a;
        if (a->menu())
            if (QAction* inner = findAction(*a->menu(), title))
                return inner;
    }
    return nullptr;
}

int opaquePixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return n;
}

// The mean lightness of the picture's ink, 0 to 255.
int inkLightness(const QImage& image) {
    long sum = 0;
    long n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 128) {
                sum += qGray(qUnpremultiply(p));
                ++n;
            }
        }
    return n ? static_cast<int>(sum / n) : -1;
}

QImage trayImage(const TrayItem& tray, int size) {
    return tray.icon().pixmap(size, size).toImage();
}

} // namespace

TEST(TrayMenuTest, ShowsTheModelInOrderWithItsStatesAndShortcuts) {
    Scene s;
    s.tray.setHeaderText("Active, hold \u2318Q 2s");
    s.tray.setMenu(statusMenuModel());
    const std::vector<std::string> expected = {
        "Morvane: Active, hold \u2318Q 2s [disabled]",
        // The shield shows where a font draws it (a separate test covers leaving it out).
        menuTitle("\U0001F6E1 12 accidental quits blocked \u00B7 3 today").toStdString() +
            " [disabled]",
        "-",
        "Protect \u2318Q [checked]",
        "Pause Protection",
        "  For 15 minutes",
        "  For 1 hour",
        "  -",
        "  Resume Now [hidden]",
        "Recently Quit",
        "  Reopen Notes",
        "Undo Quit [hidden] [Ctrl+Alt+Z]",
        "-",
        "Settings\u2026 [Ctrl+,]",
        "Quit Morvane",
    };
    EXPECT_EQ(describe(*s.tray.menu()), expected);
    auto* headerAction = qobject_cast<QWidgetAction*>(s.tray.menu()->actions().front());
    ASSERT_NE(headerAction, nullptr);
    EXPECT_EQ(headerAction->defaultWidget(), s.tray.header());
}

TEST(TrayMenuTest, ARecentlyQuitEntryShowsItsApplicationsIconFromTheDesktopEntry) {
    Scene s;
    QTemporaryDir dir;
    QImage red(48, 48, QImage::Format_ARGB32);
    red.fill(QColor(220, 20, 20));
    const QString picture = dir.filePath(QStringLiteral("notes.png"));
    ASSERT_TRUE(red.save(picture));
    const QString entry = dir.filePath(QStringLiteral("org.example.Notes.desktop"));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Notes\nIcon=" + picture.toUtf8() + "\n");
    file.close();

    std::vector<MenuItem> model = statusMenuModel();
    for (MenuItem& m : model)
        for (MenuItem& inner : m.submenu)
            if (inner.path)
                inner.path = entry.toStdString();
    s.tray.setMenu(model);
    QAction* reopen = findAction(*s.tray.menu(), QStringLiteral("Reopen Notes"));
    ASSERT_NE(reopen, nullptr);
    ASSERT_FALSE(reopen->icon().isNull());
    const QImage shown = reopen->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(220, 20, 20));
    // Items without an application keep no picture.
    EXPECT_TRUE(findAction(*s.tray.menu(), QStringLiteral("Settings\u2026"))->icon().isNull());
}

TEST(TrayMenuTest, ALeadingSymbolNoFontDrawsIsLeftOut) {
    const struct {
        const char* title;
        const char* shown;
    } cases[] = {
        // A private-use character of the last plane: no font draws it.
        {"\U0010FFFD 12 accidental quits blocked", "12 accidental quits blocked"},
        {"\u2713 Copied", "\u2713 Copied"}, // the system fonts draw a check mark
        {"Protect Ctrl+Q", "Protect Ctrl+Q"},
        {"\U0010FFFD", "\U0010FFFD"}, // nothing would be left
    };
    Scene s;
    std::vector<MenuItem> items;
    for (const auto& c : cases)
        items.push_back(item(c.title));
    s.tray.setMenu(items);
    const QList<QAction*> actions = s.tray.menu()->actions();
    ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(actions[static_cast<qsizetype>(i)]->text().toStdString(), cases[i].shown)
            << cases[i].title;
}

TEST(TrayMenuTest, KeyEquivalentsBecomeQtShortcuts) {
    const struct {
        const char* key;
        Modifiers mods;
        const char* shown;
    } cases[] = {
        {"z", Mod::option | Mod::command, "Ctrl+Alt+Z"},
        {",", Mod::command, "Ctrl+,"},
        {"q", Mod::command | Mod::shift, "Ctrl+Shift+Q"},
        {"Q", Mod::command, "Ctrl+Shift+Q"}, // upper case is the shifted key
        {"a", Mod::control, "Meta+A"},
        {"", Mod::command, ""},
    };
    for (const auto& c : cases) {
        MenuItem m = item("x");
        m.keyEquivalent = c.key;
        m.keyModifiers = c.mods;
        EXPECT_EQ(keySequence(m).toString(), QString::fromUtf8(c.shown)) << c.key;
    }
}

// The controller rebuilds the menu when it is about to open: the menu that opens shows the new
// items, and the old ones (submenus too) are gone.
TEST(TrayMenuTest, RebuiltInPlaceWhileAboutToOpen) {
    Scene s;
    s.tray.setMenu(statusMenuModel());
    QPointer<QMenu> oldPause = findAction(*s.tray.menu(), "Pause Protection")->menu();
    int opened = 0;
    s.tray.aboutToShow = [&] {
        ++opened;
        std::vector<MenuItem> model = statusMenuModel();
        model[4].title = "Paused until 14:30";
        model[4].submenu[3].hidden = false; // Resume Now
        model[6].hidden = false;            // Undo Quit
        model[6].title = "Undo Quit Notes";
        s.tray.setMenu(model);
    };
    QMenu& menu = *s.tray.menu();
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(test::waitUntil(
        "the menu is open", [&] { return menu.isVisible(); }, test::qtEvents()));
    EXPECT_EQ(opened, 1);
    QAction* paused = findAction(menu, "Paused until 14:30");
    ASSERT_NE(paused, nullptr);
    EXPECT_EQ(findAction(menu, "Pause Protection"), nullptr);
    EXPECT_TRUE(findAction(*paused->menu(), "Resume Now")->isVisible());
    QAction* undo = findAction(menu, "Undo Quit Notes");
    ASSERT_NE(undo, nullptr);
    // Laid out in the open menu, below the header, which is still the one widget.
    EXPECT_FALSE(menu.actionGeometry(undo).isEmpty());
    EXPECT_GE(menu.actionGeometry(menu.actions().front()).height(), MenuHeader::kHeight);
    EXPECT_TRUE(s.tray.header()->isVisible());
    // Back in the event loop, as the program is once the menu is open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(oldPause.isNull());
    EXPECT_EQ(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 2);
    menu.hide();
}

// A command may rebuild the menu that chose it: the view hands the item over once the menu's
// signal is done, so nothing of the old menu is used after it is gone (the sanitizer sees that).
TEST(TrayMenuTest, ChoosingGivesTheItemAfterTheMenuClosed) {
    Scene s;
    s.tray.setMenu(statusMenuModel());
    int rebuilds = 0;
    s.tray.chosen = [&](const MenuItem& m) {
        s.chosen.push_back(m);
        ++rebuilds;
        s.tray.setMenu(statusMenuModel());
    };
    const struct {
        const char* title;
        MenuCommand command;
        int tag;
        std::optional<std::string> path;
    } cases[] = {
        {"Protect \u2318Q", MenuCommand::toggleEnabled, 0, std::nullopt},
        {"For 1 hour", MenuCommand::pauseFor, 60, std::nullopt},
        {"Reopen Notes", MenuCommand::reopenRecent, 0, "/usr/share/applications/notes.desktop"},
        {"Quit Morvane", MenuCommand::quit, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        s.chosen.clear();
        QAction* action = findAction(*s.tray.menu(), QString::fromUtf8(c.title));
        ASSERT_NE(action, nullptr) << c.title;
        action->trigger();
        EXPECT_TRUE(s.chosen.empty()) << "not while the action's signal runs: " << c.title;
        ASSERT_TRUE(test::waitUntil(
            "the item is chosen", [&] { return !s.chosen.empty(); }, test::qtEvents()));
        test::runEventsFor(std::chrono::milliseconds(20));
        ASSERT_EQ(s.chosen.size(), 1U) << c.title;
        EXPECT_EQ(s.chosen[0].title, c.title);
        EXPECT_EQ(s.chosen[0].command, c.command);
        EXPECT_EQ(s.chosen[0].tag, c.tag);
        EXPECT_EQ(s.chosen[0].path, c.path);
    }
    EXPECT_EQ(rebuilds, 4);
}

// A rebuild between the choice and its delivery (a refresh from a timer) replaces the
// submenu the item was in; the choice still arrives.
TEST(TrayMenuTest, AChoiceInASubmenuSurvivesARebuildBeforeItArrives) {
    Scene s;
    s.tray.setMenu(statusMenuModel());
    findAction(*s.tray.menu(), "For 1 hour")->trigger();
    s.tray.setMenu(statusMenuModel());
    // What the event loop does with the old submenu once back in it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(test::waitUntil(
        "the item is chosen", [&] { return !s.chosen.empty(); }, test::qtEvents()));
    EXPECT_EQ(s.chosen[0].tag, 60);
}

TEST(TrayMenuTest, HeaderIsLaidOutFromTheBottomLeftAndElidesTheStatus) {
    Scene s;
    s.tray.setMenu(statusMenuModel());
    MenuHeader& h = *s.tray.header();
    EXPECT_EQ(h.size(), QSize(260, 52));
    EXPECT_EQ(h.iconView()->geometry(), QRect(14, 10, 32, 32));
    EXPECT_EQ(h.titleLabel()->geometry(), QRect(54, 8, 196, 17));
    EXPECT_EQ(h.statusLabel()->geometry(), QRect(54, 28, 196, 15));
    // With no window icon set, the program's own picture, a blue disk, in its colours although
    // the header item is disabled.
    ASSERT_TRUE(QApplication::windowIcon().isNull());
    ASSERT_FALSE(h.isEnabled());
    const QImage shot = h.grab().toImage();
    const QColor edge = shot.pixelColor(QPoint(14 + 16, 10 + 4) * shot.devicePixelRatio());
    EXPECT_GT(edge.blue(), edge.red() + 80) << edge.name().toStdString();
    EXPECT_EQ(h.titleLabel()->text(), QStringLiteral("Morvane"));
    EXPECT_EQ(h.titleLabel()->font().pixelSize(), 13);
    EXPECT_EQ(h.titleLabel()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(h.statusLabel()->font().pixelSize(), 11);

    // The header is a disabled item but reads as normal text; the status line is secondary.
    const QPalette title = h.titleLabel()->palette();
    EXPECT_EQ(title.color(QPalette::Disabled, QPalette::WindowText),
              title.color(QPalette::Active, QPalette::WindowText));
    const QColor status =
        h.statusLabel()->palette().color(QPalette::Disabled, QPalette::WindowText);
    EXPECT_EQ(status, h.palette().color(QPalette::Active, QPalette::PlaceholderText));
    EXPECT_NE(status, title.color(QPalette::Active, QPalette::WindowText));

    s.tray.setHeaderText("Paused");
    EXPECT_EQ(h.statusLabel()->text(), QStringLiteral("Paused"));
    const std::string longText = "Active, hold \u2318Q 2s, and this line goes on well past the end "
                                 "of the header's width";
    s.tray.setHeaderText(longText);
    const QString shown = h.statusLabel()->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Active, hold"))) << shown.toStdString();
    EXPECT_LE(h.statusLabel()->fontMetrics().horizontalAdvance(shown), 196);
    EXPECT_EQ(h.status(), text(longText));
    EXPECT_EQ(s.tray.toolTip(), QStringLiteral("Morvane\n") + text(longText));
}

// The program's forced dark or light look reaches the header, whose labels carry palettes of
// their own.
TEST(TrayMenuTest, HeaderFollowsTheApplicationsPalette) {
    Scene s;
    MenuHeader& h = *s.tray.header();
    const auto title = [&] {
        return h.titleLabel()->palette().color(QPalette::Disabled, QPalette::WindowText);
    };
    const auto status = [&] {
        return h.statusLabel()->palette().color(QPalette::Disabled, QPalette::WindowText);
    };
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    QApplication::setPalette(dark);
    EXPECT_TRUE(test::waitUntil(
        "the header takes the dark palette", [&] { return title() == QColor(0xee, 0xee, 0xee); },
        test::qtEvents()));
    EXPECT_EQ(status(), QColor(0x99, 0x99, 0x99));
    QApplication::setPalette(original);
    EXPECT_TRUE(test::waitUntil(
        "the header takes the light palette back",
        [&] { return title() == original.color(QPalette::Active, QPalette::WindowText); },
        test::qtEvents()));
}

TEST(TrayIconTest, TheThreePicturesLoadAndDiffer) {
    test::qtTestApp<QApplication>();
    std::vector<QImage> pictures;
    for (const StatusSymbol symbol :
         {StatusSymbol::paused, StatusSymbol::enabled, StatusSymbol::disabled}) {
        const QImage picture = TrayIcons::symbol(symbol, 22, Qt::black);
        ASSERT_FALSE(picture.isNull()) << TrayIcons::resourcePath(symbol).toStdString();
        EXPECT_GT(opaquePixels(picture), 22 * 22 / 8);
        EXPECT_LT(opaquePixels(picture), 22 * 22 * 3 / 4);
        for (const QImage& other : pictures)
            EXPECT_NE(picture, other);
        pictures.push_back(picture);
    }
    // On 48 pixels, the sign's lines at x = 19.5 of the middle row: the filled picture is ink
    // around them and clear on them (white in the drawing is a hole), the outlined the reverse.
    const QImage filled = TrayIcons::symbol(StatusSymbol::enabled, 48, Qt::black);
    const QImage outlined = TrayIcons::symbol(StatusSymbol::disabled, 48, Qt::black);
    EXPECT_GT(qAlpha(filled.pixel(24, 24)), 200);
    EXPECT_LT(qAlpha(outlined.pixel(24, 24)), 50);
    EXPECT_LT(qAlpha(filled.pixel(19, 24)), 80);
    EXPECT_GT(qAlpha(outlined.pixel(19, 24)), 150);
}

TEST(TrayIconTest, PicturesFollowThePanelsTextColour) {
    Scene s;
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    for (const StatusSymbol symbol :
         {StatusSymbol::paused, StatusSymbol::enabled, StatusSymbol::disabled}) {
        s.tray.setSymbol(symbol);
        s.tray.setPanelPalette(light);
        EXPECT_LT(inkLightness(trayImage(s.tray, 22)), 60);
        s.tray.setPanelPalette(dark);
        EXPECT_GT(inkLightness(trayImage(s.tray, 22)), 200);
    }
}

TEST(TrayIconTest, TheCountIsABadgeAndABlankCountDrawsNone) {
    Scene s;
    const QImage bare = trayImage(s.tray, 22);
    s.tray.setCounterTitle("");
    EXPECT_EQ(trayImage(s.tray, 22), bare);
    s.tray.setCounterTitle(" 3");
    for (const int size : {16, 22, 24}) {
        const QImage picture = TrayIcons::symbol(StatusSymbol::enabled, size, Qt::black);
        const QImage badged = TrayIcons::withBadge(picture, " 3");
        EXPECT_NE(badged, picture) << size;
        EXPECT_EQ(trayImage(s.tray, size), badged) << size;
        // The digit is light on the red badge, in its lower right quarter.
        int light = 0;
        int red = 0;
        for (int y = size / 2; y < size; ++y)
            for (int x = size / 2; x < size; ++x) {
                const QColor c = QColor::fromRgba(badged.pixel(x, y));
                light += c.alpha() > 200 && c.lightness() > 200 ? 1 : 0;
                red += c.alpha() > 200 && c.red() > 150 && c.green() < 90 ? 1 : 0;
            }
        EXPECT_GE(light, 3) << size;
        EXPECT_GE(red, size) << size;
        EXPECT_EQ(TrayIcons::withBadge(picture, "3"), badged) << "the leading space is no text";
    }
    // A longer count widens the badge but stays inside the picture.
    const QImage picture = TrayIcons::symbol(StatusSymbol::enabled, 16, Qt::black);
    EXPECT_NE(TrayIcons::withBadge(picture, " 1234"), TrayIcons::withBadge(picture, " 3"));
    EXPECT_EQ(TrayIcons::withBadge(picture, " 1234").size(), picture.size());
}

// Offscreen there is no tray host: the item is still made with the menu, and the program hears
// of the missing tray once.
TEST(TrayItemTest, PresentMakesTheIconWithTheMenuAndTellsOnceThatNoTrayIsThere) {
    Scene s;
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    int told = 0;
    s.tray.onNoTray = [&] { ++told; };
    s.tray.setHeaderText("Needs Accessibility permission");
    s.tray.setPresent(true);
    ASSERT_NE(s.tray.trayIcon(), nullptr);
    EXPECT_EQ(s.tray.trayIcon()->contextMenu(), s.tray.menu());
    EXPECT_EQ(s.tray.trayIcon()->toolTip(),
              QStringLiteral("Morvane\nNeeds Accessibility permission"));
    s.tray.setCounterTitle(" 5");
    EXPECT_EQ(s.tray.trayIcon()->icon().pixmap(22, 22).toImage(), trayImage(s.tray, 22));
    s.tray.setPresent(true);
    EXPECT_EQ(told, 1);

    s.tray.setPresent(false);
    EXPECT_EQ(s.tray.trayIcon(), nullptr);
    s.tray.setPresent(true);
    ASSERT_NE(s.tray.trayIcon(), nullptr);
    EXPECT_EQ(s.tray.trayIcon()->contextMenu(), s.tray.menu());
    EXPECT_EQ(told, 1);
}

// A tray host names its icons' colour as 16-bit channels; a short value names none.
TEST(TrayHostWatchTest, ReadsTheForegroundOfTheTrayColours) {
    const struct {
        std::vector<std::uint32_t> value;
        std::optional<QColor> foreground;
    } cases[] = {
        {{65535, 65535, 65535, 65535, 0, 0, 65535, 32768, 0, 0, 65535, 0}, QColor(255, 255, 255)},
        {{0, 0, 0}, QColor(0, 0, 0)},
        {{0x2020, 0x8080, 0xffff}, QColor(0x20, 0x80, 0xff)},
        {{70000, 0, 0}, QColor(255, 0, 0)}, // out of range reads as full
        {{65535, 65535}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<QColor> got = TrayHostWatch::foregroundOf(c.value);
        ASSERT_EQ(got.has_value(), c.foreground.has_value());
        if (got) {
            EXPECT_EQ(got->rgb(), c.foreground->rgb()) << got->name().toStdString();
        }
    }
}
