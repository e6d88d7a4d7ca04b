#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

struct xcb_connection_t;

namespace morvane {

// Notices an XEmbed tray host coming or going on the X server (the owner of the
// _NET_SYSTEM_TRAY_S<screen> selection), from the events the server sends, without polling.
// Does nothing off X11. Main thread.
class TrayHostWatch : public QAbstractNativeEventFilter {
public:
    explicit TrayHostWatch(std::function<void()> changed);
    ~TrayHostWatch() override;
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The tray host's window now; 0 when there is none.
    std::uint32_t host() const { return owner_; }

private:
    void addEvents(std::uint32_t window, std::uint32_t mask);
    void findHost();

    std::function<void()> changed_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;
    std::uint32_t manager_ = 0;
    std::uint32_t owner_ = 0;
};

} // namespace morvane
