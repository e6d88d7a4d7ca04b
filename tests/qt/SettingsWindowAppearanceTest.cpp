#include "QtLeakSuppressions.h"
#include "QtTestSupport.h"
#include "qt/QtAppearance.h"
#include "qt/windows/SettingsWindow.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace morvane;
using namespace std::chrono_literals;

namespace {

QColor windowColor() {
    return QApplication::palette().color(QPalette::Active, QPalette::Window);
}

bool styleIs(const char* name) {
    return QApplication::style()->name().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// A desktop look no palette of the program has, in force while a test runs; the look before
// it is put back afterwards.
struct Desktop {
    Desktop() {
        test::qtTestApp<QApplication>();
        savedStyle = QApplication::style()->name();
        savedPalette = QApplication::palette();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
        QPalette look = QApplication::style()->standardPalette();
        look.setColor(QPalette::Window, kWindow);
        QApplication::setPalette(look);
    }
    ~Desktop() {
        QApplication::setStyle(QStyleFactory::create(savedStyle));
        QApplication::setPalette(savedPalette);
    }
    bool inForce() const { return windowColor() == kWindow && styleIs("windows"); }

    static inline const QColor kWindow{181, 201, 160};
    QString savedStyle;
    QPalette savedPalette;
};

// A session bus of the test's own, with no services to start, killed at the end.
class PrivateBus {
public:
    // Where it listens: a fresh socket in its folder, or "bus" there as in a runtime folder.
    enum class Listen { anywhere, runtimeFolder };

    explicit PrivateBus(Listen listen = Listen::anywhere) {
        const auto config = dir / "bus.conf";
        const std::string where = listen == Listen::anywhere
                                      ? "unix:dir=" + dir.path().string()
                                      : "unix:path=" + (dir / "bus").string();
        test::TempDir::write(config, "<busconfig><type>session</type>"
                                     "<listen>" +
                                         where +
                                         "</listen>"
                                         "<policy context=\"default\"><allow send_destination=\"*\""
                                         " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                         "<allow own=\"*\"/></policy></busconfig>");
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                      QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        if (daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.kill();
        daemon.waitForFinished(5000);
    }
    // A connection of its own: Qt hands out an existing one by name, even to a bus now gone.
    QDBusConnection connect() {
        static int made = 0;
        names.push_back(QStringLiteral("test-bus-%1").arg(++made));
        return QDBusConnection::connectToBus(address, names.back());
    }

    test::TempDir dir;
    QProcess daemon;
    QString address;
    QStringList names;
};

// The settings portal's colour scheme. It answers on a thread of its own, so a caller that
// blocks the main thread still gets its reply; `silent` makes it take calls and never answer.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(PrivateBus& bus, uint initial = 0)
        : connection(bus.connect()), scheme(initial) {
        moveToThread(&thread);
        thread.start();
        EXPECT_TRUE(connection.registerService(AppearancePortal().service));
        EXPECT_TRUE(connection.registerVirtualObject(AppearancePortal().path, this));
    }
    ~FakePortal() override {
        connection.unregisterObject(AppearancePortal().path);
        thread.quit();
        thread.wait();
    }

    bool handleMessage(const QDBusMessage& call, const QDBusConnection& c) override {
        if (call.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            call.member() != QLatin1String("Read"))
            return false;
        ++reads;
        if (silent)
            return true;
        if (call.arguments() != QVariantList{QStringLiteral("org.freedesktop.appearance"),
                                             QStringLiteral("color-scheme")}) {
            c.send(call.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown")));
            return true;
        }
        // Read answers the value wrapped in one variant more than the signal.
        const QVariant inner = QVariant::fromValue(QDBusVariant(QVariant(scheme.load())));
        c.send(call.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    void announce(uint value) {
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(
            AppearancePortal().path, QStringLiteral("org.freedesktop.portal.Settings"),
            QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(value)));
        EXPECT_TRUE(connection.send(signal));
    }

    QThread thread;
    QDBusConnection connection;
    std::atomic<uint> scheme;
    std::atomic<int> reads{0};
    std::atomic<bool> silent{false};
};

bool dark() {
    return windowColor().lightness() < 128;
}

} // namespace

TEST(SettingsWindowAppearanceTest, LightAndDarkAreForcedWithReadableGreyedText) {
    Desktop desktop;
    QtAppearance appearance(QDBusConnection(QStringLiteral("no-bus")));
    const struct {
        AppearanceChoice choice;
        bool dark;
    } cases[] = {{AppearanceChoice::dark, true}, {AppearanceChoice::light, false}};
    for (const auto& c : cases) {
        appearance.setAppearance(c.choice);
        EXPECT_TRUE(styleIs("fusion")) << c.dark;
        EXPECT_EQ(dark(), c.dark);
        const QPalette p = QApplication::palette();
        const struct {
            QPalette::ColorRole text, on;
        } pairs[] = {{QPalette::WindowText, QPalette::Window},
                     {QPalette::Text, QPalette::Base},
                     {QPalette::ButtonText, QPalette::Button}};
        for (const auto& pair : pairs) {
            EXPECT_GE(test::contrast(p.color(QPalette::Active, pair.text),
                                     p.color(QPalette::Active, pair.on)),
                      7.0)
                << c.dark << " " << pair.text;
            // Greyed, and still legible.
            const QColor greyed = p.color(QPalette::Disabled, pair.text);
            EXPECT_GE(test::contrast(greyed, p.color(QPalette::Disabled, pair.on)), 3.0)
                << c.dark << " " << pair.text;
            EXPECT_GE(test::contrast(greyed, p.color(QPalette::Active, pair.text)), 1.8)
                << c.dark << " " << pair.text;
        }
    }
}

TEST(SettingsWindowAppearanceTest, OpenWindowsFollowAChangeWithReadableStatusColours) {
    Desktop desktop;
    QtAppearance appearance(QDBusConnection(QStringLiteral("no-bus")));
    SettingsWindow window;
    SettingsControls controls;
    const TextColor roles[] = {TextColor::red, TextColor::orange, TextColor::green,
                               TextColor::secondary};
    const SettingsControl labels[] = {SettingsControl::status, SettingsControl::holdLabel,
                                      SettingsControl::toLabel, SettingsControl::banner};
    SettingsPage page{"Page", {}};
    for (std::size_t i = 0; i < std::size(roles); ++i) {
        ControlState state;
        state.kind = ControlKind::label;
        state.title = "text";
        state.color = roles[i];
        controls[labels[i]] = state;
        page.rows.push_back({"Row:", {labels[i]}, {}});
    }
    window.build({"Settings", {page}, {}, "credit"}, controls);
    window.present(true);

    std::vector<QColor> seen[2];
    for (const AppearanceChoice choice : {AppearanceChoice::light, AppearanceChoice::dark}) {
        appearance.setAppearance(choice);
        QCoreApplication::processEvents();
        const QColor background = windowColor();
        for (std::size_t i = 0; i < std::size(labels); ++i) {
            auto* label = qobject_cast<QLabel*>(window.widget(labels[i]));
            ASSERT_NE(label, nullptr);
            const QColor color = label->palette().color(QPalette::Active, QPalette::WindowText);
            EXPECT_GE(test::contrast(color, background), 4.5)
                << (choice == AppearanceChoice::dark) << " role " << static_cast<int>(roles[i]);
            seen[choice == AppearanceChoice::dark].push_back(color);
        }
    }
    for (std::size_t i = 0; i < std::size(labels); ++i)
        EXPECT_NE(seen[0][i], seen[1][i]) << "role " << static_cast<int>(roles[i]);
}

TEST(SettingsWindowAppearanceTest, MatchSystemWithoutABusIsTheDesktopsLookAtOnce) {
    Desktop desktop;
    QtAppearance appearance(QDBusConnection(QStringLiteral("no-bus")));
    appearance.setAppearance(AppearanceChoice::dark);
    ASSERT_FALSE(desktop.inForce());
    QElapsedTimer timer;
    timer.start();
    appearance.setAppearance(AppearanceChoice::system);
    EXPECT_LT(timer.elapsed(), 250);
    EXPECT_TRUE(desktop.inForce());
    EXPECT_EQ(appearance.portalScheme(), std::nullopt);

    // A bus without the portal answers at once that nobody is there.
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QtAppearance onBus(bus.connect());
    onBus.setAppearance(AppearanceChoice::dark);
    timer.restart();
    onBus.setAppearance(AppearanceChoice::system);
    EXPECT_LT(timer.elapsed(), 250);
    EXPECT_TRUE(desktop.inForce());
}

TEST(SettingsWindowAppearanceTest, MatchSystemFollowsThePortal) {
    Desktop desktop;
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    FakePortal portal(bus);
    QtAppearance appearance(bus.connect());

    const struct {
        uint scheme;
        bool dark, desktop;
    } cases[] = {{1, true, false}, {2, false, false}, {0, false, true}};
    for (const auto& c : cases) {
        portal.scheme = c.scheme;
        appearance.setAppearance(AppearanceChoice::system);
        EXPECT_EQ(appearance.portalScheme(), static_cast<int>(c.scheme)) << c.scheme;
        EXPECT_EQ(desktop.inForce(), c.desktop) << c.scheme;
        if (!c.desktop) {
            EXPECT_EQ(dark(), c.dark) << c.scheme;
            EXPECT_TRUE(styleIs("fusion")) << c.scheme;
        }
    }

    // A change on the desktop is followed while the system's look is chosen...
    portal.announce(1);
    EXPECT_TRUE(test::waitUntil("the dark look", dark, test::qtEvents()));
    portal.announce(0);
    EXPECT_TRUE(test::waitUntil(
        "the desktop's look", [&] { return desktop.inForce(); }, test::qtEvents()));
    // ...and not while a look is forced.
    appearance.setAppearance(AppearanceChoice::light);
    const int reads = portal.reads;
    portal.announce(1);
    test::runEventsFor(200ms);
    EXPECT_FALSE(dark());
    EXPECT_EQ(portal.reads, reads);
    EXPECT_EQ(appearance.portalScheme(), 1);
}

TEST(SettingsWindowAppearanceTest, APortalThatNeverAnswersIsWaitedForWithinTheBound) {
    Desktop desktop;
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    FakePortal portal(bus);
    portal.silent = true;
    AppearancePortal where;
    where.wait = 300ms;
    QtAppearance appearance(bus.connect(), where);
    appearance.setAppearance(AppearanceChoice::dark);
    QElapsedTimer timer;
    timer.start();
    appearance.setAppearance(AppearanceChoice::system);
    const qint64 waited = timer.elapsed();
    EXPECT_EQ(portal.reads, 1);
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 3000);
    EXPECT_TRUE(desktop.inForce());
}

// A portal started on demand may come up only after the first question timed out.
TEST(SettingsWindowAppearanceTest, APortalThatComesUpLaterIsAskedThen) {
    Desktop desktop;
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QtAppearance appearance(bus.connect());
    appearance.setAppearance(AppearanceChoice::system);
    EXPECT_TRUE(desktop.inForce());

    FakePortal portal(bus, 1);
    EXPECT_TRUE(test::waitUntil("the dark look", dark, test::qtEvents()));
    EXPECT_EQ(portal.reads, 1);

    // Not when a look is forced by then.
    appearance.setAppearance(AppearanceChoice::light);
    portal.connection.unregisterService(AppearancePortal().service);
    EXPECT_TRUE(portal.connection.registerService(AppearancePortal().service));
    test::runEventsFor(200ms);
    EXPECT_EQ(portal.reads, 1);
    EXPECT_FALSE(dark());
}

// With no address given, the user's bus in the runtime folder is the session bus.
TEST(SettingsWindowAppearanceTest, TheUsersBusInTheRuntimeFolderIsTheSessionBus) {
    test::qtTestApp<QApplication>();
    PrivateBus bus(PrivateBus::Listen::runtimeFolder);
    ASSERT_FALSE(bus.address.isEmpty());
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", bus.dir.path().c_str());
    EXPECT_TRUE(QtAppearance::sessionBus().isConnected());
}
