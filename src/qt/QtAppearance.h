#pragma once

#include "ui/Appearance.h"

#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <QString>
#include <chrono>
#include <optional>

class QDBusVariant;

namespace morvane {

// Where the desktop's colour scheme is asked for, and how long an answer is waited for.
struct AppearancePortal {
    QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    QString path = QStringLiteral("/org/freedesktop/portal/desktop");
    std::chrono::milliseconds wait{500};
};

// The look of every window and menu of the program: light or dark forced through the Fusion
// style and a palette of its own, or the desktop's. "Match system" follows the freedesktop
// settings portal's colour scheme while the portal answers, and the desktop's palette otherwise.
// Main thread.
class QtAppearance : public QObject, public AppearancePort {
    Q_OBJECT

public:
    // The session bus when one runs; a disconnected connection otherwise. A bus is never
    // launched for the program: that would leave a daemon behind on a bare X server.
    static QDBusConnection sessionBus();

    // REQUIRES: a QApplication. The style and palette in force now are the desktop's.
    explicit QtAppearance(QDBusConnection bus = sessionBus(), AppearancePortal portal = {});
    ~QtAppearance() override;

    void setAppearance(AppearanceChoice choice) override;

    static QPalette lightPalette();
    static QPalette darkPalette();

    // The portal's last answer: 1 dark, 2 light, 0 no preference; none when it did not answer.
    std::optional<int> portalScheme() const { return scheme_; }

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    std::optional<int> readScheme();
    void applySystem();
    void force(const QPalette& palette);
    void useDesktop();

    QDBusConnection bus_;
    AppearancePortal portal_;
    QString desktopStyle_;
    QPalette desktopPalette_;
    AppearanceChoice choice_ = AppearanceChoice::system;
    std::optional<int> scheme_;
    bool watching_ = false;
};

} // namespace morvane
