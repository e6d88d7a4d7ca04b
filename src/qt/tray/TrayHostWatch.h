#pragma once

#include <QAbstractNativeEventFilter>
#include <QColor>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace morvane {

// Notices an XEmbed tray host coming or going on the X server (the owner of the
// _NET_SYSTEM_TRAY_S<screen> selection), and the icon colours it asks for, from the events the
// server sends, without polling. Does nothing off X11. Main thread.
class TrayHostWatch : public QAbstractNativeEventFilter {
public:
    explicit TrayHostWatch(std::function<void()> changed);
    ~TrayHostWatch() override;
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The tray host's window now; 0 when there is none.
    std::uint32_t host() const { return owner_; }
    // The colour the host asks its icons to draw in, when it says (_NET_SYSTEM_TRAY_COLORS).
    const std::optional<QColor>& foreground() const { return foreground_; }

    // Listens to the host's window again. Qt sets its own event mask on it, for the same
    // connection, when it first looks for the tray or sees a new one, and drops ours.
    void keepListening();

    // The foreground of a _NET_SYSTEM_TRAY_COLORS value: its first three cardinals, 0 to 65535.
    static std::optional<QColor> foregroundOf(const std::vector<std::uint32_t>& colors);

private:
    void addEvents(std::uint32_t window, std::uint32_t mask);
    void findHost();
    void readColors();

    std::function<void()> changed_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;
    std::uint32_t manager_ = 0;
    std::uint32_t colors_ = 0;
    std::uint32_t owner_ = 0;
    std::optional<QColor> foreground_;
};

} // namespace morvane
