#include "qt/QtAppearance.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QStyle>
#include <QStyleFactory>

namespace morvane {

namespace {

const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kSchemeKey = QStringLiteral("color-scheme");
const QString kFusion = QStringLiteral("fusion");

constexpr int kPrefersDark = 1;
constexpr int kPrefersLight = 2;

// The portal's Read wraps the value in a variant once more than its signal does.
std::optional<int> schemeOf(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    // A value added later than dark and light is no preference this program knows.
    return scheme == kPrefersDark || scheme == kPrefersLight ? static_cast<int>(scheme) : 0;
}

struct Role {
    QPalette::ColorRole role;
    QColor active;
    QColor disabled;
};

QPalette paletteOf(std::initializer_list<Role> roles) {
    QPalette palette;
    for (const Role& r : roles) {
        palette.setColor(QPalette::Active, r.role, r.active);
        palette.setColor(QPalette::Inactive, r.role, r.active);
        palette.setColor(QPalette::Disabled, r.role, r.disabled);
    }
    return palette;
}

bool styleIs(const QString& name) {
    return QApplication::style()->name().compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

QDBusConnection QtAppearance::sessionBus() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool userBus =
        !runtime.isEmpty() && QFileInfo(QDir(runtime).filePath(QStringLiteral("bus"))).exists();
    if ((!address.isEmpty() && !address.startsWith(QLatin1String("autolaunch:"))) ||
        (address.isEmpty() && userBus))
        return QDBusConnection::sessionBus();
    return QDBusConnection(QStringLiteral("morvane-no-session-bus"));
}

QtAppearance::QtAppearance(QDBusConnection bus, AppearancePortal portal)
    : bus_(std::move(bus)), portal_(std::move(portal)),
      desktopStyle_(QApplication::style()->name()), desktopPalette_(QApplication::palette()) {}

QtAppearance::~QtAppearance() = default;

void QtAppearance::setAppearance(AppearanceChoice choice) {
    const bool firstSystem = choice == AppearanceChoice::system && !watching_;
    choice_ = choice;
    switch (choice) {
    case AppearanceChoice::light:
        force(lightPalette());
        return;
    case AppearanceChoice::dark:
        force(darkPalette());
        return;
    case AppearanceChoice::system:
        break;
    }
    // Changes are followed from the first time the system's choice is asked for; before that,
    // the program has no business on the bus.
    if (firstSystem && bus_.isConnected()) {
        watching_ = bus_.connect(portal_.service, portal_.path, kSettingsInterface,
                                 QStringLiteral("SettingChanged"), this,
                                 SLOT(settingChanged(QString, QString, QDBusVariant)));
        // A portal started on demand can come up after the first question timed out; its
        // answer then is the desktop's scheme.
        auto* arrival = new QDBusServiceWatcher(portal_.service, bus_,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(arrival, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            if (choice_ != AppearanceChoice::system)
                return;
            scheme_ = readScheme();
            applySystem();
        });
    }
    scheme_ = readScheme();
    applySystem();
}

std::optional<int> QtAppearance::readScheme() {
    if (!bus_.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(portal_.service, portal_.path,
                                                       kSettingsInterface, QStringLiteral("Read"));
    call << kAppearanceGroup << kSchemeKey;
    const QDBusMessage reply =
        bus_.call(call, QDBus::Block, static_cast<int>(portal_.wait.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return schemeOf(reply.arguments().constFirst());
}

void QtAppearance::settingChanged(const QString& group, const QString& key,
                                  const QDBusVariant& value) {
    if (group != kAppearanceGroup || key != kSchemeKey)
        return;
    scheme_ = schemeOf(value.variant());
    if (choice_ == AppearanceChoice::system)
        applySystem();
}

void QtAppearance::applySystem() {
    if (scheme_ == kPrefersDark)
        force(darkPalette());
    else if (scheme_ == kPrefersLight)
        force(lightPalette());
    else
        useDesktop();
}

void QtAppearance::force(const QPalette& palette) {
    // Fusion draws every control from the palette; a desktop style may keep its own colours.
    if (!styleIs(kFusion))
        QApplication::setStyle(QStyleFactory::create(kFusion));
    QApplication::setPalette(palette);
}

void QtAppearance::useDesktop() {
    if (!styleIs(desktopStyle_))
        if (QStyle* style = QStyleFactory::create(desktopStyle_))
            QApplication::setStyle(style);
    QApplication::setPalette(desktopPalette_);
}

// The disabled colours stay readable greys on the window and the fields alike.
QPalette QtAppearance::lightPalette() {
    const QColor text(20, 20, 22);
    const QColor greyed(128, 128, 132);
    const QColor window(236, 236, 236);
    return paletteOf({
        {QPalette::Window, window, window},
        {QPalette::WindowText, text, greyed},
        {QPalette::Base, QColor(255, 255, 255), QColor(244, 244, 244)},
        {QPalette::AlternateBase, QColor(245, 245, 245), QColor(240, 240, 240)},
        {QPalette::ToolTipBase, QColor(255, 255, 225), QColor(255, 255, 225)},
        {QPalette::ToolTipText, text, greyed},
        {QPalette::PlaceholderText, QColor(120, 120, 124), greyed},
        {QPalette::Text, text, greyed},
        {QPalette::Button, QColor(242, 242, 242), QColor(236, 236, 236)},
        {QPalette::ButtonText, text, greyed},
        {QPalette::BrightText, QColor(255, 255, 255), QColor(255, 255, 255)},
        {QPalette::Light, QColor(255, 255, 255), QColor(255, 255, 255)},
        {QPalette::Midlight, QColor(228, 228, 228), QColor(228, 228, 228)},
        {QPalette::Mid, QColor(184, 184, 184), QColor(200, 200, 200)},
        {QPalette::Dark, QColor(160, 160, 160), QColor(190, 190, 190)},
        {QPalette::Shadow, QColor(118, 118, 118), QColor(177, 177, 177)},
        {QPalette::Highlight, QColor(38, 117, 219), QColor(175, 175, 180)},
        {QPalette::HighlightedText, QColor(255, 255, 255), QColor(255, 255, 255)},
        {QPalette::Link, QColor(0, 95, 204), greyed},
        {QPalette::LinkVisited, QColor(104, 52, 168), greyed},
    });
}

QPalette QtAppearance::darkPalette() {
    const QColor text(236, 236, 238);
    const QColor greyed(128, 128, 134);
    const QColor window(42, 42, 45);
    return paletteOf({
        {QPalette::Window, window, window},
        {QPalette::WindowText, text, greyed},
        {QPalette::Base, QColor(28, 28, 30), QColor(38, 38, 41)},
        {QPalette::AlternateBase, QColor(48, 48, 52), QColor(44, 44, 47)},
        {QPalette::ToolTipBase, QColor(58, 58, 62), QColor(58, 58, 62)},
        {QPalette::ToolTipText, text, greyed},
        {QPalette::PlaceholderText, QColor(150, 150, 156), greyed},
        {QPalette::Text, text, greyed},
        {QPalette::Button, QColor(60, 60, 64), QColor(50, 50, 53)},
        {QPalette::ButtonText, text, greyed},
        {QPalette::BrightText, QColor(255, 255, 255), QColor(255, 255, 255)},
        // The style draws greyed menu text a second time in the greyed light colour, offset by a
        // pixel; it takes the menu's own background so no shadow shows.
        {QPalette::Light, QColor(82, 82, 88), QColor(30, 30, 32)},
        {QPalette::Midlight, QColor(68, 68, 72), QColor(60, 60, 64)},
        {QPalette::Mid, QColor(36, 36, 39), QColor(40, 40, 43)},
        {QPalette::Dark, QColor(22, 22, 24), QColor(30, 30, 32)},
        {QPalette::Shadow, QColor(0, 0, 0), QColor(0, 0, 0)},
        {QPalette::Highlight, QColor(42, 130, 218), QColor(80, 80, 86)},
        {QPalette::HighlightedText, QColor(255, 255, 255), QColor(190, 190, 194)},
        {QPalette::Link, QColor(100, 170, 255), greyed},
        {QPalette::LinkVisited, QColor(180, 140, 255), greyed},
    });
}

} // namespace morvane
